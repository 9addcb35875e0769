// The station file's text looked at before toml++ parses it, and toml++'s
// syntax errors in words of our own.

#include "toml_guard.h"

#include <vector>

namespace {

const char TOO_DEEP[] =
    "tables, lists or dotted keys nested more than 32 deep, where a station file needs three; take the dots out "
    "of the key or header, or the brackets out of the value";
const char NOT_ASCII[] =
    "a character that is not ASCII outside quotes; a key without quotes takes letters, digits, - and _ only, "
    "and any other text goes in a string in quotes";
const char NOT_ASCII_AFTER_BACKSLASH[] =
    "a character that is not ASCII after a backslash in a string in triple quotes; write a backslash as \\\\, "
    "or end the line with the backslash alone";

class Scanner {
  public:
    explicit Scanner(std::string_view Text) : Text_(Text) {}

    bool Run(TomlGuardRefusal &Out) {
        while (I_ < Text_.size()) {
            const unsigned char C = static_cast<unsigned char>(Text_[I_]);
            if (C >= 0x80) return Refuse(Out, NOT_ASCII);
            if (C == '\n') {
                NewLine();
                ++I_;
                if (Open_.empty()) {  // a key = value or a header ends with its line; a list may go on
                    Mode_ = KEY;
                    KeyDots_ = 0;
                }
            } else if (C == '#') {
                while (I_ < Text_.size() && Text_[I_] != '\n')
                    ++I_;  // a comment may hold any character toml++ takes
            } else if (C == '"' || C == '\'') {
                if (!String(Out)) return false;
            } else if (Mode_ == HEADER) {
                if (C == '.' && !Deeper(++HeaderDots_ + 1 + (HeaderArray_ ? 1 : 0), Out)) return false;
                if (C == ']') {
                    TableDepth_ = HeaderDots_ + 1 + (HeaderArray_ ? 1 : 0);
                    Mode_ = KEY;
                    KeyDots_ = 0;
                    if (HeaderArray_ && Next() == ']') ++I_;
                }
                ++I_;
            } else if (Mode_ == KEY) {
                if (!Key(C, Out)) return false;
                ++I_;
            } else if (!Value(C, Out)) {
                return false;
            }
        }
        return true;
    }

  private:
    enum Mode { KEY, VALUE, HEADER };
    struct Level {
        bool Table;  // '{', else '['
        int Depth;   // the depth of the list or table itself
    };

    std::string_view Text_;
    size_t I_ = 0, LineStart_ = 0;
    int Line_ = 1;
    Mode Mode_ = KEY;
    bool KeyBegun_ = false;  // a key's first character seen on this line or after '{' or ','
    int KeyDots_ = 0, HeaderDots_ = 0, TableDepth_ = 0, ValueDepth_ = 0;
    bool HeaderArray_ = false;
    std::vector<Level> Open_;  // at most TOML_DEPTH_MAX: deeper is refused

    char Next() const { return I_ + 1 < Text_.size() ? Text_[I_ + 1] : '\0'; }
    void NewLine() {
        ++Line_;
        LineStart_ = I_ + 1;
        KeyBegun_ = false;
    }
    // The depth keys are counted from: the table a header opened, or the
    // inline table the key stands in.
    int KeyBase() const { return Open_.empty() ? TableDepth_ : Open_.back().Depth; }

    bool Refuse(TomlGuardRefusal &Out, const char *Why) const {
        Out.Line = Line_;
        Out.Column = 1;
        for (size_t K = LineStart_; K < I_ && K < Text_.size(); ++K)
            if ((static_cast<unsigned char>(Text_[K]) & 0xC0) != 0x80) ++Out.Column;
        Out.Why = Why;
        return false;
    }
    bool Deeper(int Depth, TomlGuardRefusal &Out) const { return Depth <= TOML_DEPTH_MAX || Refuse(Out, TOO_DEEP); }

    bool Key(unsigned char C, TomlGuardRefusal &Out) {
        if (C == '[' && Open_.empty() && !KeyBegun_) {  // a table header at a line's start
            Mode_ = HEADER;
            HeaderDots_ = 0;
            HeaderArray_ = Next() == '[';
            if (HeaderArray_) ++I_;
            return true;
        }
        if (C == ' ' || C == '\t' || C == '\r') return true;
        KeyBegun_ = true;
        if (C == '.') return Deeper(KeyBase() + (++KeyDots_) + 1, Out);
        if (C == '=') {
            Mode_ = VALUE;
            ValueDepth_ = KeyBase() + KeyDots_ + 1;
            KeyDots_ = 0;
            return Deeper(ValueDepth_, Out);
        }
        if (C == '}' && !Open_.empty() && Open_.back().Table) Close();  // an empty inline table
        return true;
    }

    // What ends a value for toml++, which reads a number, a date or a word
    // on to the next of these (through quotes and brackets) before it
    // judges it.
    static bool EndsValue(char C) {
        return C == ' ' || C == '\t' || (C >= '\n' && C <= '\r') || C == ']' || C == '}' || C == ',' || C == '#';
    }

    bool Value(unsigned char C, TomlGuardRefusal &Out) {
        if (C != '[' && C != '{' && !EndsValue(static_cast<char>(C))) {
            for (; I_ < Text_.size() && !EndsValue(Text_[I_]); ++I_)
                if (static_cast<unsigned char>(Text_[I_]) >= 0x80) return Refuse(Out, NOT_ASCII);
            return true;
        }
        ++I_;
        if (C == '[' || C == '{') {
            Open_.push_back({C == '{', ValueDepth_});
            if (C == '{') {
                Mode_ = KEY;
                KeyDots_ = 0;
                KeyBegun_ = false;
                return true;
            }
            return Deeper(++ValueDepth_, Out);
        }
        if (C == ',' && !Open_.empty()) {
            if (Open_.back().Table) {
                Mode_ = KEY;
                KeyDots_ = 0;
                KeyBegun_ = false;
            } else {
                ValueDepth_ = Open_.back().Depth + 1;
            }
        } else if ((C == ']' && !Open_.empty() && !Open_.back().Table) ||
                   (C == '}' && !Open_.empty() && Open_.back().Table)) {
            Close();
        }
        return true;
    }

    // A list or inline table closed: what follows is the value that held it.
    void Close() {
        ValueDepth_ = Open_.back().Depth;
        Open_.pop_back();
        Mode_ = VALUE;
    }

    // A string of any of TOML's four kinds, from its opening quote to past
    // its closing one (or the line's end where a one-line string has none:
    // toml++ refuses the line there).
    bool String(TomlGuardRefusal &Out) {
        const char Quote = Text_[I_];
        const bool Basic = Quote == '"';
        if (Mode_ == KEY) KeyBegun_ = true;
        const bool Triple = I_ + 2 < Text_.size() && Text_[I_ + 1] == Quote && Text_[I_ + 2] == Quote;
        I_ += Triple ? 3 : 1;
        while (I_ < Text_.size()) {
            const char C = Text_[I_];
            if (C == '\n') {
                if (!Triple) return true;
                NewLine();
                ++I_;
            } else if (C == '\\' && Basic) {
                ++I_;
                if (Triple) {
                    // toml++ asks whether what follows is a blank, and after a
                    // line-ending backslash whether each next character is.
                    while (I_ < Text_.size() && (Text_[I_] == ' ' || Text_[I_] == '\t' || Text_[I_] == '\r' ||
                                                 Text_[I_] == '\n')) {
                        if (Text_[I_] == '\n') NewLine();
                        ++I_;
                    }
                    if (I_ < Text_.size() && static_cast<unsigned char>(Text_[I_]) >= 0x80)
                        return Refuse(Out, NOT_ASCII_AFTER_BACKSLASH);
                }
                if (I_ < Text_.size() && Text_[I_] != '\n') ++I_;  // the escaped character
            } else if (C == Quote) {
                size_t Run = 0;
                while (I_ + Run < Text_.size() && Text_[I_ + Run] == Quote)
                    ++Run;
                if (!Triple) {
                    ++I_;
                    return true;
                }
                I_ += Run;  // up to two quotes before the closing three belong to the string
                if (Run >= 3) return true;
            } else {
                ++I_;
            }
        }
        return true;
    }
};

struct Words {
    const char *Theirs;
    const char *Ours;
};

// toml++'s scopes (the part after "Error while parsing "), each in words of
// our own; a scope not listed is left out.
const Words SCOPES[] = {
    {"comment", "a comment"},
    {"string", "a string"},
    {"literal string", "a string in single quotes"},
    {"unicode scalar sequence", "a \\u escape"},
    {"boolean", "true or false"},
    {"floating-point", "a number"},
    {"hexadecimal floating-point", "a number"},
    {"decimal integer", "a number"},
    {"hexadecimal integer", "a number"},
    {"octal integer", "a number"},
    {"binary integer", "a number"},
    {"date", "a date"},
    {"time", "a time"},
    {"date-time", "a date and time"},
    {"date-time offset", "a date and time"},
    {"value", "a value"},
    {"key", "a key"},
    {"table header", "a table header"},
    {"key-value pair", "a key = value line"},
    {"root table", "the file's top level"},
    {"array", "a list"},
    {"inline table", "a table in braces"},
};

// What went wrong, by a word of toml++'s description, the first that
// matches; the description itself is never passed on.
const Words DETAILS[] = {
    {"not representable", "too large for 64 bits"},
    {"could not be interpreted", "it cannot be read as a number"},
    {"exce", "too long"},
    {"end-of-file", "the file ends before it is closed (a quote, a bracket or a brace left open)"},
    {"EOF", "the file ends before it is closed (a quote, a bracket or a brace left open)"},
    {"control character", "a control character (write it as an escape such as \\t)"},
    {"escape", "a backslash escape TOML does not know (write \\\\ for a backslash, or use single quotes)"},
    {"redefine", "given a second time"},
    {"leading zero", "a number that begins with 0"},
    {"underscore", "an underscore not between two digits"},
    {"between", "out of range"},
    {"surrogate", "a character TOML does not take"},
    {"utf-8", "bytes that are not UTF-8"},
    {"expected '='", "a key needs = and a value"},
    {"value type", "no value TOML knows (a string needs quotes)"},
};

}  // namespace

bool TomlGuard(std::string_view Text, TomlGuardRefusal &Out) {
    Out = TomlGuardRefusal();
    return Scanner(Text).Run(Out);
}

std::string TomlSyntaxWords(std::string_view Description) {
    std::string Text;
    const std::string_view Lead = "Error while parsing ";
    if (Description.substr(0, Lead.size()) == Lead) {
        std::string_view Scope = Description.substr(Lead.size());
        Scope = Scope.substr(0, Scope.find(':'));
        for (const Words &W : SCOPES)
            if (Scope == W.Theirs) Text = std::string("in ") + W.Ours + ": ";
    }
    for (const Words &W : DETAILS)
        if (Description.find(W.Theirs) != std::string_view::npos) return Text + W.Ours;
    return Text + "not what TOML expects there";
}
