// A small tool for the widget tests: a plug-in whose dialog and views record what the shell
// asked of them. Header-only; its QObject classes carry no Q_OBJECT so that any test can
// include it without moc, and the theme hook is found by name like a real view's would be.
#pragma once

#include "core/plugin_base.h"
#include "ui/connection_dialog.h"

#include <QWidget>

#include <vector>

namespace corvane::test {

// What the next dialogs return and what the shell handed to the plug-in.
struct ToolScript
{
    static inline bool has_dialog = true;
    static inline Json dialog_result = Json::object();
    static inline std::vector<Json> dialog_inputs;
    static inline std::vector<QWidget *> dialog_parents;
    static inline std::vector<Json> view_params; // one per view created
    static inline int views_alive = 0;

    static void reset()
    {
        has_dialog = true;
        dialog_result = Json::object();
        dialog_inputs.clear();
        dialog_parents.clear();
        view_params.clear();
    }
};

class TestView : public QWidget
{
public:
    explicit TestView(const Json &params)
        : params(params)
    {
        ++ToolScript::views_alive;
        ToolScript::view_params.push_back(params);
    }
    ~TestView() override { --ToolScript::views_alive; }

    Json params;
};

class TestDialog : public ConnectionDialog
{
public:
    TestDialog(QWidget *parent, const Json &params)
        : ConnectionDialog(parent)
    {
        setWindowTitle(QStringLiteral("Test Dialog"));
        ToolScript::dialog_inputs.push_back(params);
        ToolScript::dialog_parents.push_back(parent);
    }

    Json get_params() const override { return ToolScript::dialog_result; }
};

class TestPlugin : public Plugin
{
public:
    explicit TestPlugin(std::string key)
        : key_(std::move(key))
    {}

    QString name() const override { return QStringLiteral("Test ") + QString::fromStdString(key_); }
    QString category() const override { return QStringLiteral("test"); }
    void initialize(const Json &) override {}
    QWidget *get_ui_widget() override { return new TestView(nullptr); }
    ConnectionDialog *get_connection_dialog(QWidget *parent, const Json &params) override
    {
        return ToolScript::has_dialog ? new TestDialog(parent, params) : nullptr;
    }
    QWidget *create_view(const Json &params) override { return new TestView(params); }

private:
    std::string key_;
};

} // namespace corvane::test
