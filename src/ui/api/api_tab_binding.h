// Ties API tabs to the main window: a saved request's tab knows its record, keeps its tab
// title in step (with the unsaved mark) and has the tree rebuilt when it saves. UI thread.
#pragma once

#include "core/json.h"

class QTabWidget;
class QWidget;

namespace corvane {

class ResourceTree;

// Does nothing for views that are not API tabs. `record` is the saved record the view was
// opened from, or null for a new, unsaved request.
void bind_api_tab(QTabWidget *tabs, ResourceTree *tree, QWidget *view, const Json &record);

// The index of the API tab that edits the record with this record's id, or -1.
int find_api_tab(const QTabWidget *tabs, const Json &record);

} // namespace corvane
