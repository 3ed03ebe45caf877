#include "core/db/sql/sql_statements.h"

#include <cctype>
#include <string>

namespace corvane {

namespace {

bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

class Scanner
{
public:
    Scanner(std::string_view text, DbEngine engine)
        : text_(text)
        , mysql_(engine == DbEngine::MySQL)
    {}

    // The first word of the text's last statement that has one, in upper case.
    std::string last_first_word()
    {
        bool at_start = true;
        std::string last;
        while (pos_ < text_.size()) {
            if (skip_blank_or_comment())
                continue;
            const char c = text_[pos_];
            if (c == ';') {
                at_start = true;
                ++pos_;
                continue;
            }
            if (at_start && is_word_char(c) && !starts_escape_string()) {
                last = word();
                at_start = false;
                continue;
            }
            at_start = false;
            skip_token();
        }
        return last;
    }

private:
    // PostgreSQL's E'...' string, in which a backslash escapes the next character.
    bool starts_escape_string() const
    {
        return !mysql_ && (text_[pos_] == 'E' || text_[pos_] == 'e') && next_is('\'');
    }

    // The upper-case word at pos_ (empty when none), moving past it.
    std::string word()
    {
        std::string out;
        while (pos_ < text_.size() && is_word_char(text_[pos_]))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_++])));
        return out;
    }

    void skip_all_blank()
    {
        while (pos_ < text_.size() && skip_blank_or_comment()) {
        }
    }

    // Moves past one blank or one comment; false when there is none at pos_.
    bool skip_blank_or_comment()
    {
        const char c = text_[pos_];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++pos_;
            return true;
        }
        if ((c == '-' && next_is('-')) || (mysql_ && c == '#')) {
            while (pos_ < text_.size() && text_[pos_] != '\n')
                ++pos_;
            return true;
        }
        if (c == '/' && next_is('*')) {
            int depth = 0;
            do {
                if (text_[pos_] == '/' && next_is('*')) {
                    ++depth;
                    pos_ += 2;
                } else if (text_[pos_] == '*' && next_is('/')) {
                    // PostgreSQL nests block comments; MySQL ends at the first "*/".
                    depth = mysql_ ? 0 : depth - 1;
                    pos_ += 2;
                } else {
                    ++pos_;
                }
            } while (depth > 0 && pos_ < text_.size());
            return true;
        }
        return false;
    }

    bool next_is(char c) const { return pos_ + 1 < text_.size() && text_[pos_ + 1] == c; }

    // Moves past one string, quoted name, dollar-quoted body, word or other character.
    void skip_token()
    {
        const bool escapes = mysql_ || starts_escape_string();
        if (starts_escape_string())
            ++pos_;
        const char c = text_[pos_];
        if (c == '\'' || c == '"' || (mysql_ && c == '`')) {
            ++pos_;
            while (pos_ < text_.size()) {
                if (escapes && text_[pos_] == '\\' && c != '`') {
                    pos_ += 2;
                    continue;
                }
                if (text_[pos_] == c) {
                    if (next_is(c)) { // a doubled quote stays inside
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    return;
                }
                ++pos_;
            }
            return;
        }
        if (!mysql_ && c == '$') {
            // $tag$ ... $tag$ (the tag may be empty)
            std::size_t end = pos_ + 1;
            while (
                end < text_.size()
                && (std::isalnum(static_cast<unsigned char>(text_[end])) != 0 || text_[end] == '_'))
                ++end;
            if (end < text_.size() && text_[end] == '$') {
                const std::string_view tag = text_.substr(pos_, end - pos_ + 1);
                const std::size_t close = text_.find(tag, end + 1);
                pos_ = close == std::string_view::npos ? text_.size() : close + tag.size();
                return;
            }
        }
        if (is_word_char(c)) {
            word();
            return;
        }
        ++pos_;
    }

    std::string_view text_;
    bool mysql_;
    std::size_t pos_ = 0;
};

} // namespace

std::string last_statement_word(std::string_view text, DbEngine engine)
{
    return Scanner(text, engine).last_first_word();
}

} // namespace corvane
