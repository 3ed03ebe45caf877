// Hooks that tell the workspace a widget's content changed. UI thread.
#pragma once

#include <functional>

class QObject;
class QPlainTextEdit;

namespace corvane {

class KeyValueTable;

void watch_text_document(QPlainTextEdit *editor, QObject *context,
                         const std::function<void()> &changed);
// Cells, rows added or removed, and the rows' check boxes (also of rows added later).
void watch_key_value_table(KeyValueTable *table, QObject *context,
                           const std::function<void()> &changed);

} // namespace corvane
