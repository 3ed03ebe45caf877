// The database explorer's results grid: a table view on a ResultsModel over the packed result.
// A header click sorts by that column (ascending, descending, back to the server's order), a
// filter keeps the rows that contain a text, and the header's context menu hides, shows and
// moves columns; all of it on the rows already fetched. UI thread; a large result is ordered
// on a pool thread while the grid keeps showing the old order.
#pragma once

#include "core/db/results/query_result.h"
#include "core/db/results/row_order.h"

#include <QTableView>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

class ResultsModel;
struct ThemeColors;

class ResultsView : public QTableView
{
    Q_OBJECT

public:
    explicit ResultsView(QWidget *parent = nullptr);
    ~ResultsView() override;

    ResultsModel *results_model() const { return model_; }
    // Shown rows and all columns of the model (hidden ones included).
    int rowCount() const;
    int columnCount() const;

    // Shows `result` in server order, unfiltered, every column visible, widths fitted.
    void set_result(std::shared_ptr<const QueryResult> result);
    // No rows, no columns.
    void clear_results();

    // Header click: ascending, then descending, then the server's order again.
    void cycle_sort(int column);
    // column < 0: the server's order.
    void sort_by(int column, bool descending);
    int sort_column() const { return request_.sort_column; }
    bool sort_descending() const { return request_.descending; }

    // Keeps the rows whose text in `column` (-1: any shown column) contains `text`, ASCII
    // letters in either case.
    void set_filter(const QString &text, int column = -1);
    const QString &filter_text() const { return request_.filter; }
    int filter_column() const { return filter_column_; }

    // The shown rows are not yet in the order last asked for (a large one is being computed).
    bool ordering() const { return ordering_; }
    // The order differs from the whole result in server order.
    bool reordered() const { return request_.sort_column >= 0 || !request_.filter.isEmpty(); }

    // Logical columns as shown: left to right, hidden ones left out.
    std::vector<int> shown_columns() const;
    // Column widths fitted to a sample of the result's rows (first, middle and last).
    void fit_columns();

    // The grid's colours and its dense rows, from the theme (null: the built-in look).
    void apply_theme(const ThemeColors *colors);

    // Cells of the result at most, from which ordering moves off the UI thread.
    static constexpr std::size_t ORDER_IN_BACKGROUND_FROM = 100'000;

signals:
    // The shown rows changed (a new result, a sort or filter applied); also when a background
    // ordering starts or ends.
    void shown_rows_changed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void reorder();
    void apply_order(std::uint64_t generation, std::vector<std::uint32_t> rows);
    void show_header_menu(const QPoint &position);
    void update_row_height();
    void stop_running();

    ResultsModel *model_ = nullptr;
    RowOrderRequest request_;
    int filter_column_ = -1;
    // The order last applied, for a filter that only narrows it.
    RowOrderRequest applied_;
    bool applied_valid_ = false;
    bool ordering_ = false;
    std::uint64_t generation_ = 0;

    // What a pool thread posts its result through; the view leaves it when it goes.
    struct Receiver
    {
        std::mutex lock;
        ResultsView *view = nullptr;
    };
    std::shared_ptr<Receiver> receiver_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

} // namespace corvane
