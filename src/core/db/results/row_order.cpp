#include "core/db/results/row_order.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

namespace {

// How many rows pass between two looks at the stop flag.
constexpr std::size_t STOP_CHECK = 4096;

bool stopped(const std::atomic<bool> *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

constexpr std::array<unsigned char, 256> LOWER = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[std::size_t(c)] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return table;
}();

// The first place in [from, size) of a byte equal to `first` (a lower-cased needle byte),
// ignoring ASCII case; `size` when there is none. Sixteen bytes at a time where the processor
// has SSE2: setting bit 0x20 lower-cases a letter and, for a letter, makes no other byte
// equal to it.
std::size_t next_candidate(const unsigned char *bytes, std::size_t from, std::size_t size,
                           unsigned char first)
{
    const bool letter = first >= 'a' && first <= 'z';
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(static_cast<char>(first));
    const __m128i fold = _mm_set1_epi8(letter ? 0x20 : 0);
    for (; at + 16 <= size; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(chunk, fold), want));
        if (hits != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    const unsigned char fold_bit = letter ? 0x20 : 0;
    for (; at < size; ++at) {
        if ((bytes[at] | fold_bit) == first)
            return at;
    }
    return size;
}

// Whether the needle's bytes after its first follow at `at` (which holds the first).
bool rest_matches(const unsigned char *bytes, std::size_t at, std::string_view lowered)
{
    std::size_t i = 1;
    while (i < lowered.size() && LOWER[bytes[at + i]] == static_cast<unsigned char>(lowered[i]))
        ++i;
    return i == lowered.size();
}

// `lowered` is the needle with its ASCII letters lower-cased, not empty.
bool contains(std::string_view text, std::string_view lowered)
{
    if (text.size() < lowered.size())
        return false;
    const auto first = static_cast<unsigned char>(lowered[0]);
    const std::size_t last_start = text.size() - lowered.size();
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0;; ++at) {
        at = next_candidate(bytes, at, last_start + 1, first);
        if (at > last_start)
            return false;
        if (rest_matches(bytes, at, lowered))
            return true;
    }
}

// Whether one searched cell of `row` holds the needle. The row's cells lie back to back in the
// packed text, so one pass over the row finds the candidates; a match is kept only when it lies
// inside one searched cell.
bool row_contains(const QueryResult &result, const CellEdits &edits, std::size_t row,
                  const std::vector<bool> &searched, const std::vector<std::size_t> &columns,
                  std::string_view lowered)
{
    const std::size_t width = result.column_count();
    const std::size_t first = row * width;
    const bool edited = !edits.empty() && [&] {
        const auto next = edits.lower_bound(first);
        return next != edits.end() && next->first < first + width;
    }();
    const std::optional<std::string_view> span = edited ? std::nullopt : result.row_utf8(row);
    if (!span) {
        for (const std::size_t column : columns)
            if (column < width && contains(shown_cell(result, edits, row, column), lowered))
                return true;
        return false;
    }
    const std::uint64_t base = first == 0 ? 0 : result.cell_end(first - 1);
    if (span->size() < lowered.size())
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(span->data());
    const auto first_byte = static_cast<unsigned char>(lowered[0]);
    const std::size_t last_start = span->size() - lowered.size();
    std::size_t column = 0;
    for (std::size_t at = 0;; ++at) {
        // The next candidate: a byte that matches the needle's first, in either case; the
        // match counts only when it lies inside one searched cell.
        at = next_candidate(bytes, at, last_start + 1, first_byte);
        if (at > last_start)
            return false;
        while (column < width && result.cell_end(first + column) - base <= at)
            ++column;
        if (column < width && searched[column]
            && result.cell_end(first + column) - base >= at + lowered.size()
            && rest_matches(bytes, at, lowered))
            return true;
    }
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of a number's text; nullopt when the text is no number. NaN reads as NaN.
std::optional<double> number_value(std::string_view text)
{
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    if (error != std::errc())
        return std::nullopt;
    return value;
}

// Orders two plain decimals ([-]digits[.digits]) exactly, for values a double cannot tell
// apart; 0 when equal or when either is in another form.
int compare_decimals(std::string_view a, std::string_view b)
{
    a = trimmed(a);
    b = trimmed(b);
    const bool a_negative = !a.empty() && a.front() == '-';
    const bool b_negative = !b.empty() && b.front() == '-';
    if (a_negative != b_negative)
        return a_negative ? -1 : 1;
    if (a_negative) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    const auto plain = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.';
        }) && std::count(text.begin(), text.end(), '.') <= 1;
    };
    if (!plain(a) || !plain(b))
        return 0;
    const auto split = [](std::string_view text) {
        const std::size_t dot = text.find('.');
        std::string_view whole = text.substr(0, dot);
        std::string_view fraction
            = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        while (!whole.empty() && whole.front() == '0')
            whole.remove_prefix(1);
        while (!fraction.empty() && fraction.back() == '0')
            fraction.remove_suffix(1);
        return std::pair{whole, fraction};
    };
    const auto [a_whole, a_fraction] = split(a);
    const auto [b_whole, b_fraction] = split(b);
    int order = a_whole.size() != b_whole.size() ? (a_whole.size() < b_whole.size() ? -1 : 1)
                                                 : a_whole.compare(b_whole);
    if (order == 0)
        order = a_fraction.compare(b_fraction);
    order = order < 0 ? -1 : order > 0 ? 1 : 0;
    return a_negative ? -order : order;
}

// A cell's place in a sort by value: numbers, then NaN (PostgreSQL puts it above every
// number), then texts that are no number (only an edit makes one), then NULL.
struct NumberKey
{
    std::uint8_t rank; // 0 number, 1 NaN, 2 other text, 3 NULL
    double value;
};

} // namespace

std::string_view shown_cell(const QueryResult &result, const CellEdits &edits, std::size_t row,
                            std::size_t column, bool *null)
{
    const std::size_t index = row * result.column_count() + column;
    if (!edits.empty()) {
        if (const auto edit = edits.find(index); edit != edits.end()) {
            if (null)
                *null = false;
            return edit->second;
        }
    }
    if (null)
        *null = result.is_null(index);
    return result.cell_utf8(index);
}

bool column_sorts_as_number(const QueryResult &result, const CellEdits &edits, std::size_t column)
{
    switch (result.column_kind(column)) {
    case ColumnKind::Number:
        return true;
    case ColumnKind::Text:
        return false;
    case ColumnKind::Unknown:
        break;
    }
    bool any = false;
    for (std::size_t row = 0; row < result.row_count(); ++row) {
        bool null = false;
        const std::string_view text = shown_cell(result, edits, row, column, &null);
        if (null || text.empty())
            continue;
        if (!number_value(text))
            return false;
        any = true;
    }
    return any;
}

std::optional<std::vector<std::uint32_t>>
filter_rows(const QueryResult &result, const CellEdits &edits, std::string_view needle,
            const std::vector<std::size_t> &columns, const std::vector<std::uint32_t> *within,
            const std::atomic<bool> *stop)
{
    std::vector<std::uint32_t> kept;
    const std::size_t count = within ? within->size() : result.row_count();
    const auto row_at
        = [&](std::size_t i) { return within ? (*within)[i] : static_cast<std::uint32_t>(i); };
    if (needle.empty()) {
        kept.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            kept[i] = row_at(i);
        return kept;
    }
    std::string lowered(needle);
    for (char &c : lowered)
        c = static_cast<char>(LOWER[static_cast<unsigned char>(c)]);
    const std::size_t width = result.column_count();
    std::vector<bool> searched(width, false);
    for (const std::size_t column : columns)
        if (column < width)
            searched[column] = true;
    const auto scan = [&](std::size_t from, std::size_t to, std::vector<std::uint32_t> &into) {
        for (std::size_t i = from; i < to; ++i) {
            if ((i - from) % STOP_CHECK == 0 && stopped(stop))
                return false;
            const std::uint32_t row = row_at(i);
            if (row_contains(result, edits, row, searched, columns, lowered))
                into.push_back(row);
        }
        return true;
    };
    // A large result is scanned in parts at once, one per core up to MAX_PARTS: the rows are
    // independent, and the parts join in order.
    constexpr std::size_t SPLIT_FROM = 1 << 17;
    constexpr std::size_t PART_ROWS_AT_LEAST = 1 << 16;
    constexpr unsigned MAX_PARTS = 8;
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t parts
        = std::min<std::size_t>({cores == 0 ? 1 : cores, MAX_PARTS, count / PART_ROWS_AT_LEAST});
    if (count >= SPLIT_FROM && parts > 1) {
        std::vector<std::vector<std::uint32_t>> found(parts);
        // Not std::vector<bool>: the parts write their flags at once.
        std::vector<char> done(parts, 0);
        std::vector<std::thread> threads;
        const auto bounds = [&](std::size_t part) { return count * part / parts; };
        for (std::size_t part = 1; part < parts; ++part) {
            try {
                threads.emplace_back(
                    [&, part] { done[part] = scan(bounds(part), bounds(part + 1), found[part]); });
            } catch (const std::system_error &) {
                // No thread to be had: this part runs here.
                done[part] = scan(bounds(part), bounds(part + 1), found[part]);
            }
        }
        done[0] = scan(0, bounds(1), found[0]);
        for (std::thread &thread : threads)
            thread.join();
        if (std::find(done.begin(), done.end(), 0) != done.end())
            return std::nullopt;
        std::size_t total = 0;
        for (const auto &rows : found)
            total += rows.size();
        kept.reserve(total);
        for (const auto &rows : found)
            kept.insert(kept.end(), rows.begin(), rows.end());
        return kept;
    }
    if (!scan(0, count, kept))
        return std::nullopt;
    return kept;
}

bool sort_rows(std::vector<std::uint32_t> &rows, const QueryResult &result, const CellEdits &edits,
               std::size_t column, bool descending, const std::atomic<bool> *stop)
{
    if (column >= result.column_count() || rows.size() < 2)
        return !stopped(stop);
    // Keys are read once per row (indexed by the row's place in `rows`), so comparing costs no
    // lookup in the packed store.
    std::vector<std::uint32_t> places(rows.size());
    std::iota(places.begin(), places.end(), 0U);
    // Equal cells keep their order whichever the direction: the comparison puts the greater
    // first when descending instead of reversing the sorted rows.
    if (column_sorts_as_number(result, edits, column)) {
        std::vector<NumberKey> keys(rows.size());
        std::vector<std::string_view> texts(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i % STOP_CHECK == 0 && stopped(stop))
                return false;
            bool null = false;
            texts[i] = shown_cell(result, edits, rows[i], column, &null);
            if (null) {
                keys[i] = {3, 0};
                continue;
            }
            const std::optional<double> value = number_value(texts[i]);
            keys[i] = !value               ? NumberKey{2, 0}
                      : std::isnan(*value) ? NumberKey{1, 0}
                                           : NumberKey{0, *value};
        }
        const auto less = [&](std::uint32_t a, std::uint32_t b) {
            const NumberKey &x = keys[a];
            const NumberKey &y = keys[b];
            if (x.rank != y.rank)
                return x.rank < y.rank;
            if (x.rank == 0 && x.value != y.value)
                return x.value < y.value;
            if (x.rank == 0)
                return compare_decimals(texts[a], texts[b]) < 0;
            if (x.rank == 2)
                return texts[a] < texts[b];
            return false;
        };
        if (descending)
            std::stable_sort(places.begin(), places.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return less(b, a); });
        else
            std::stable_sort(places.begin(), places.end(), less);
    } else {
        // The first eight bytes of each text as one number decide most comparisons without
        // touching the texts; only equal prefixes compare the rest.
        struct TextKey
        {
            std::uint64_t prefix;
            std::uint32_t place;
            bool null;
        };
        std::vector<TextKey> keys(rows.size());
        std::vector<std::string_view> texts(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i % STOP_CHECK == 0 && stopped(stop))
                return false;
            bool null = false;
            texts[i] = shown_cell(result, edits, rows[i], column, &null);
            std::uint64_t prefix = 0;
            for (std::size_t b = 0; b < 8; ++b)
                prefix = prefix << 8
                         | (b < texts[i].size() ? static_cast<unsigned char>(texts[i][b]) : 0U);
            keys[i] = {prefix, static_cast<std::uint32_t>(i), null};
        }
        const auto less = [&](const TextKey &a, const TextKey &b) {
            if (a.null != b.null)
                return b.null;
            if (a.null)
                return false;
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            return texts[a.place] < texts[b.place];
        };
        if (descending)
            std::stable_sort(keys.begin(), keys.end(),
                             [&](const TextKey &a, const TextKey &b) { return less(b, a); });
        else
            std::stable_sort(keys.begin(), keys.end(), less);
        for (std::size_t i = 0; i < keys.size(); ++i)
            places[i] = keys[i].place;
    }
    if (stopped(stop))
        return false;
    std::vector<std::uint32_t> sorted(rows.size());
    for (std::size_t i = 0; i < places.size(); ++i)
        sorted[i] = rows[places[i]];
    rows = std::move(sorted);
    return true;
}

std::optional<std::vector<std::uint32_t>> order_rows(const QueryResult &result,
                                                     const CellEdits &edits,
                                                     const RowOrderRequest &request,
                                                     const std::atomic<bool> *stop)
{
    const QByteArray needle = request.filter.toUtf8();
    std::optional<std::vector<std::uint32_t>> rows = filter_rows(
        result, edits, std::string_view(needle.constData(), std::size_t(needle.size())),
        request.filter_columns, nullptr, stop);
    if (!rows)
        return std::nullopt;
    if (request.sort_column >= 0
        && !sort_rows(*rows, result, edits, std::size_t(request.sort_column), request.descending,
                      stop))
        return std::nullopt;
    return rows;
}

} // namespace corvane
