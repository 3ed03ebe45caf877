#include "ui/db/results_view.h"

#include "core/db/results/shown_cell_text.h"
#include "ui/db/results_copy.h"
#include "ui/db/results_model.h"
#include "ui/theme.h"
#include "ui/theme_manager.h"

#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QThreadPool>

#include <algorithm>

namespace corvane {

namespace {

// Widest a fitted column gets: a long text cannot push the other columns out of sight.
constexpr int WIDEST_FITTED_COLUMN = 420;
// Rows measured at each end and in the middle of the result.
constexpr std::size_t SAMPLE_ROWS = 40;

QString sheet(const ThemeColors *colors)
{
    // The same look as the theme gives tables, but with the cells' vertical padding taken
    // out: the row height is the text's height plus a little, so a screen holds many rows.
    // The row numbers get the same: the theme's header padding would leave no room for them.
    const QString row_numbers
        = QStringLiteral("QHeaderView::section:vertical { padding: 0px 4px; }");
    if (!colors)
        return QStringLiteral("QTableView::item { padding: 0px 5px; }\n") + row_numbers;
    return QStringLiteral("QTableView { background-color: %1; gridline-color: %2; border: none; "
                          "border-radius: 8px; selection-background-color: %3; "
                          "selection-color: %4; }\n"
                          "QTableView::item { padding: 0px 5px; border-bottom: 1px solid %2; }")
               .arg(colors->bg_secondary, colors->border_light, colors->bg_selection,
                    colors->text_accent)
           + u'\n' + row_numbers;
}

} // namespace

ResultsView::ResultsView(QWidget *parent)
    : QTableView(parent)
    , model_(new ResultsModel(this))
    , receiver_(std::make_shared<Receiver>())
{
    receiver_->view = this;
    setModel(model_);
    install_results_copy(this);
    setSortingEnabled(false); // the sort is ours, on the fetched rows
    QHeaderView *header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(true);
    header->setSortIndicatorShown(false);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionClicked, this, &ResultsView::cycle_sort);
    connect(header, &QWidget::customContextMenuRequested, this, &ResultsView::show_header_menu);
    // A column hidden or moved changes which texts "any column" filters.
    connect(header, &QHeaderView::sectionMoved, this, [this] {
        if (!request_.filter.isEmpty() && filter_column_ < 0)
            reorder();
    });
    // An edit may make a row match a filter it did not: the next filter starts from all rows.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] { applied_valid_ = false; });
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    const ThemeManager *manager = find_theme_manager();
    const std::optional<Theme> theme
        = manager ? manager->get_theme(manager->get_current_theme_name()) : std::nullopt;
    apply_theme(theme ? &theme->colors : nullptr);
}

ResultsView::~ResultsView()
{
    // An ordering still running posts nothing from now on; one it posted before goes with
    // this object's events.
    {
        const std::lock_guard guard(receiver_->lock);
        receiver_->view = nullptr;
    }
    stop_running();
}

void ResultsView::stop_running()
{
    if (stop_)
        stop_->store(true);
    stop_.reset();
}

int ResultsView::rowCount() const
{
    return model_->rowCount();
}

int ResultsView::columnCount() const
{
    return model_->columnCount();
}

void ResultsView::set_result(std::shared_ptr<const QueryResult> result)
{
    stop_running();
    ++generation_;
    ordering_ = false;
    request_ = RowOrderRequest();
    filter_column_ = -1;
    applied_valid_ = false;
    model_->set_result(std::move(result));
    horizontalHeader()->setSortIndicatorShown(false);
    fit_columns();
    emit shown_rows_changed();
}

void ResultsView::clear_results()
{
    set_result(nullptr);
}

void ResultsView::cycle_sort(int column)
{
    if (column != request_.sort_column)
        sort_by(column, false);
    else if (!request_.descending)
        sort_by(column, true);
    else
        sort_by(-1, false);
}

void ResultsView::sort_by(int column, bool descending)
{
    if (column >= columnCount())
        return;
    request_.sort_column = column;
    request_.descending = column >= 0 && descending;
    QHeaderView *header = horizontalHeader();
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    reorder();
}

void ResultsView::set_filter(const QString &text, int column)
{
    if (text == request_.filter && column == filter_column_)
        return;
    request_.filter = text;
    filter_column_ = column < columnCount() ? column : -1;
    reorder();
}

std::vector<int> ResultsView::shown_columns() const
{
    std::vector<int> columns;
    const QHeaderView *header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            columns.push_back(logical);
    }
    return columns;
}

void ResultsView::reorder()
{
    const std::shared_ptr<const QueryResult> result = model_->result();
    if (!result)
        return;
    stop_running();
    const std::uint64_t generation = ++generation_;
    if (filter_column_ >= 0) {
        request_.filter_columns = {std::size_t(filter_column_)};
    } else {
        request_.filter_columns.clear();
        for (const int column : shown_columns())
            request_.filter_columns.push_back(std::size_t(column));
    }
    if (!reordered()) {
        // The whole result in server order needs no computing.
        ordering_ = false;
        clearSelection();
        model_->set_row_order(nullptr);
        applied_ = request_;
        applied_valid_ = true;
        emit shown_rows_changed();
        return;
    }
    // A filter that only grows keeps a subset of the rows shown, in their order.
    std::shared_ptr<const std::vector<std::uint32_t>> within;
    if (applied_valid_ && !ordering_ && applied_.sort_column == request_.sort_column
        && applied_.descending == request_.descending
        && applied_.filter_columns == request_.filter_columns
        && request_.filter.contains(applied_.filter) && !applied_.filter.isEmpty()
        && model_->row_order())
        within = model_->row_order();

    const RowOrderRequest request = request_;
    CellEdits edits = model_->edits_utf8();
    auto compute = [result, within, request, edits = std::move(edits)](
                       const std::atomic<bool> *stop) -> std::optional<std::vector<std::uint32_t>> {
        if (!within)
            return order_rows(*result, edits, request, stop);
        const QByteArray needle = request.filter.toUtf8();
        return filter_rows(*result, edits,
                           std::string_view(needle.constData(), std::size_t(needle.size())),
                           request.filter_columns, within.get(), stop);
    };
    const std::size_t rows = within ? within->size() : result->row_count();
    if (rows * result->column_count() < ORDER_IN_BACKGROUND_FROM) {
        std::optional<std::vector<std::uint32_t>> order = compute(nullptr);
        apply_order(generation, std::move(*order));
        return;
    }
    ordering_ = true;
    emit shown_rows_changed();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    QThreadPool::globalInstance()->start(
        [compute = std::move(compute), stop = stop_, receiver = receiver_, generation] {
            std::optional<std::vector<std::uint32_t>> order = compute(stop.get());
            if (!order)
                return;
            const std::lock_guard guard(receiver->lock);
            if (!receiver->view || stop->load())
                return;
            // Posted while the view cannot go away (it leaves the receiver under this lock);
            // an event for a view deleted later is dropped with it.
            QMetaObject::invokeMethod(
                receiver->view,
                [view = receiver->view, generation, rows = std::move(*order)]() mutable {
                    view->apply_order(generation, std::move(rows));
                },
                Qt::QueuedConnection);
        });
}

void ResultsView::apply_order(std::uint64_t generation, std::vector<std::uint32_t> rows)
{
    if (generation != generation_)
        return; // asked for again meanwhile
    ordering_ = false;
    stop_.reset();
    // A selected place would now hold another row.
    clearSelection();
    model_->set_row_order(std::make_shared<const std::vector<std::uint32_t>>(std::move(rows)));
    // After the rows' change notice, which alone would count as an edit.
    applied_ = request_;
    applied_valid_ = true;
    emit shown_rows_changed();
}

void ResultsView::fit_columns()
{
    const std::shared_ptr<const QueryResult> &result = model_->result();
    if (!result)
        return;
    const std::size_t rows = result->row_count();
    std::vector<std::size_t> sample;
    const auto take = [&](std::size_t from) {
        for (std::size_t row = from; row < std::min(rows, from + SAMPLE_ROWS); ++row)
            if (sample.empty() || sample.back() < row)
                sample.push_back(row);
    };
    take(0);
    take(rows / 2 > SAMPLE_ROWS / 2 ? rows / 2 - SAMPLE_ROWS / 2 : 0);
    take(rows > SAMPLE_ROWS ? rows - SAMPLE_ROWS : 0);
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());

    // The delegate measures a cell as it paints it (style sheet padding and font included);
    // a new result is still in server order, so the sample's rows are the view's.
    QHeaderView *header = horizontalHeader();
    for (std::size_t column = 0; column < result->column_count(); ++column) {
        int width = header->sectionSizeHint(int(column));
        for (const std::size_t row : sample) {
            width = std::max(width,
                             sizeHintForIndex(model_->index(int(row), int(column))).width() + 4);
            if (width >= WIDEST_FITTED_COLUMN)
                break;
        }
        header->resizeSection(int(column), std::min(width, WIDEST_FITTED_COLUMN));
    }
}

void ResultsView::apply_theme(const ThemeColors *colors)
{
    setStyleSheet(sheet(colors));
    update_row_height();
}

void ResultsView::update_row_height()
{
    // The text's height and a small padding, whatever the theme's font.
    const int height = QFontMetrics(font()).height() + 6;
    verticalHeader()->setMinimumSectionSize(height);
    verticalHeader()->setDefaultSectionSize(height);
}

void ResultsView::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        update_row_height();
}

void ResultsView::show_header_menu(const QPoint &position)
{
    QHeaderView *header = horizontalHeader();
    const int column = header->logicalIndexAt(position);
    QMenu menu(this);
    if (column >= 0) {
        const QString name = model_->headerData(column, Qt::Horizontal).toString();
        menu.addAction(QStringLiteral("Hide \"%1\"").arg(name), this, [this, header, column] {
            if (shown_columns().size() > 1)
                header->hideSection(column);
            if (!request_.filter.isEmpty() && filter_column_ < 0)
                reorder();
        });
        const int visual = header->visualIndex(column);
        QAction *left = menu.addAction(QStringLiteral("Move Left"), this, [header, visual] {
            header->moveSection(visual, visual - 1);
        });
        left->setEnabled(visual > 0);
        QAction *right = menu.addAction(QStringLiteral("Move Right"), this, [header, visual] {
            header->moveSection(visual, visual + 1);
        });
        right->setEnabled(visual + 1 < header->count());
        menu.addSeparator();
    }
    QMenu *columns = menu.addMenu(QStringLiteral("Columns"));
    for (int logical = 0; logical < header->count(); ++logical) {
        QAction *action
            = columns->addAction(model_->headerData(logical, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(logical));
        connect(action, &QAction::toggled, this, [this, header, logical](bool shown) {
            // The last shown column stays.
            if (!shown && shown_columns().size() <= 1)
                return;
            header->setSectionHidden(logical, !shown);
            if (!request_.filter.isEmpty() && filter_column_ < 0)
                reorder();
        });
    }
    menu.addAction(QStringLiteral("Show All Columns"), this, [this, header] {
        for (int logical = 0; logical < header->count(); ++logical)
            header->showSection(logical);
        if (!request_.filter.isEmpty() && filter_column_ < 0)
            reorder();
    });
    menu.exec(header->mapToGlobal(position));
}

} // namespace corvane
