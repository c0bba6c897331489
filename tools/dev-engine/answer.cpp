/*
 * Builds chat replies that depend only on the request, and cuts them into pieces that a caller can
 * send one at a time. composeAnswer first offers the last user message to translateLines; if that
 * accepts it as a numbered verse list, the relabelled lines are the whole answer, otherwise a
 * fixed Markdown reply quotes the question. textLength is the shared measure behind both the token
 * estimate and the character count quoted in the reply. Nothing is kept between calls.
 */
#include "answer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace devengine {

namespace {

// The cast to unsigned char matters: bytes of UTF-8 text can be negative as char, and std::tolower
// is undefined for negative values other than EOF.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimView(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The result points into messages, so it goes stale once the vector or that message changes. Null
// means no message has the role.
const std::string* lastOf(const std::vector<ChatMessage>& messages, std::string_view role) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role == role) return &it->content;
    return nullptr;
}

// Reads one numbered line; false when the line is not one.
bool parseNumbered(std::string_view line, std::string& number, std::string& text) {
    std::size_t i = 0;
    auto skip = [&](std::string_view chars) {
        while (i < line.size() && chars.find(line[i]) != std::string_view::npos) ++i;
    };
    // Asterisks are skipped at three places so that bold markers may sit around the number. In
    // "**16)** text" this skips "**", the digits give 16, ")" is taken below, and the last skip
    // removes "** " to leave "text".
    skip(" \t*");
    std::size_t digits = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    // Numbers run from one to three digits, so a line that starts with a year such as "1990" is
    // not a verse.
    if (i == digits || i - digits > 3) return false;
    number = std::string(line.substr(digits, i - digits));
    skip(" \t*");
    // The mark is optional and at most one is taken: "16 text" passes, while "16.) text" keeps ")
    // text" as its verse.
    if (i < line.size() && std::string_view(".:)-").find(line[i]) != std::string_view::npos) ++i;
    skip(" \t*");
    std::string_view rest = trimView(line.substr(i));
    // A number with no text after it fails, and that makes translateLines reject the whole text.
    if (rest.empty()) return false;
    text = std::string(rest);
    return true;
}

// max counts bytes, and the ellipsis comes on top of it.
std::string shortened(std::string_view s, std::size_t max) {
    s = trimView(s);
    if (s.size() <= max) return std::string(s);
    // s[cut] is the first byte to be dropped. If a two-byte character fills bytes 79 and 80 and
    // max is 80, s[80] is a continuation byte, so cut moves back to 79 and the character goes as a
    // whole.
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
    return std::string(s.substr(0, cut)) + "…";
}

}  // namespace

// Counts lead bytes only, so "aé😀" is 7 bytes but 1 + 1 + 2 = 4 units.
std::size_t textLength(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        n += c >= 0xF0 ? 2 : 1;            // characters outside the BMP take two units
    }
    return n;
}

long estimateTokens(const std::vector<ChatMessage>& messages) {
    std::size_t chars = 0;
    for (const auto& m : messages) chars += textLength(m.content);
    // Integer form of dividing by 3.2 and rounding up: 32 characters give 351 / 32 = 10, and 33
    // give 361 / 32 = 11.
    return static_cast<long>((chars * 10 + 31) / 32);
}

std::string languageCode(std::string_view systemText) {
    // Names must be lower case, since they are compared with lower-cased text. None is a prefix of
    // another, so their order does not matter.
    static const std::array<std::pair<const char*, const char*>, 21> codes{{
        {"spanish", "es"}, {"vietnamese", "vi"}, {"chinese (simplified)", "zh-Hans"},
        {"chinese (traditional)", "zh-Hant"}, {"korean", "ko"}, {"tagalog", "tl"},
        {"hindi", "hi"}, {"arabic", "ar"}, {"french", "fr"}, {"portuguese", "pt"},
        {"german", "de"}, {"russian", "ru"}, {"ukrainian", "uk"}, {"japanese", "ja"},
        {"indonesian", "id"}, {"italian", "it"}, {"polish", "pl"}, {"persian", "fa"},
        {"urdu", "ur"}, {"swahili", "sw"}, {"haitian creole", "ht"},
    }};
    std::string text = lowerAscii(systemText);
    std::size_t into = text.find(" into ");
    if (into != std::string::npos) {
        // 6 is the length of " into ". Only the first " into " is looked at, and the name must
        // follow it directly; what comes after the name, such as a full stop, is ignored. Without
        // a match the search goes on to "modern english" and then to "xx".
        std::string_view after = std::string_view(text).substr(into + 6);
        for (const auto& [name, code] : codes)
            if (after.rfind(name, 0) == 0) return code;
    }
    if (text.find("modern english") != std::string::npos) return "en";
    return "xx";
}

// All or nothing: out is written only on success, so composeAnswer can pass a.content and still
// find it empty after a refusal.
bool translateLines(std::string_view text, std::string_view code, std::string& out) {
    std::string result;
    bool any = false;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack a newline; text then becomes empty, which ends the loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (trimView(line).empty()) continue;
        std::string number, verse;
        if (!parseNumbered(line, number, verse)) return false;
        // The newline goes between lines, so the result has none at its end.
        if (any) result += '\n';
        result += number + ". [" + std::string(code) + "] " + verse;
        any = true;
    }
    // Text made only of blank lines is not a verse list.
    if (!any) return false;
    out = std::move(result);
    return true;
}

Answer composeAnswer(const std::vector<ChatMessage>& messages, bool thinking) {
    Answer a;
    const std::string* user = lastOf(messages, "user");
    std::string question = user ? std::string(trimView(*user)) : std::string();
    // The page sends a question's reference material ahead of it: the question is what follows.
    const std::string endRef = "<<<END REFERENCE>>>";
    if (auto at = question.rfind(endRef); at != std::string::npos)
        question = std::string(trimView(std::string_view(question).substr(at + endRef.size())));

    const std::string* system = lastOf(messages, "system");
    // This tests the full user message, not the cut-down question. A message with a reference
    // block therefore falls through to the general answer, because its marker line is not
    // numbered.
    if (user && translateLines(*user, languageCode(system ? *system : ""), a.content)) {
        if (thinking) a.reasoning = "Translating the numbered verses line by line.";
        return a;
    }

    if (thinking) {
        a.reasoning = "The user asked: \"" + shortened(question, 80) +
                      "\". A short answer with a list should do. Let me also check the "
                      "details once more before writing.";
    }
    std::size_t chars = 0;
    for (const auto& m : messages) chars += textLength(m.content);
    std::string q = lowerAscii(question);

    a.content = "You asked: " + (question.empty() ? std::string("(nothing)") : question) + "\n\n";
    a.content += "Here is a short answer from the **development engine**:\n\n";
    a.content += "- The answer is built from your question.\n";
    a.content += "- It arrives in *small pieces*, one after another.\n";
    a.content += "- The request held " + std::to_string(messages.size()) +
                 (messages.size() == 1 ? " message" : " messages") + " with " + std::to_string(chars) +
                 " characters.\n";
    // A plain substring test, so "vegetables" also brings the table and "decode" the code block.
    // It looks at the question alone; words in the reference material do not count.
    if (q.find("table") != std::string::npos) {
        a.content += "\n| Book | Chapters |\n| --- | --- |\n| Genesis | 50 |\n| Psalms | 150 |\n"
                     "| John | 21 |\n";
    }
    if (q.find("code") != std::string::npos) {
        a.content += "\n```python\ndef greet(name):\n    return f\"Hello, {name}!\"\n```\n";
    }
    a.content += "\nThat is all for now.";
    return a;
}

// Each piece is a word with the white space after it; " a  b" gives " a  " and "b". Empty text
// gives no pieces, and a maxPieces of 0 means no limit.
std::vector<std::string> splitPieces(std::string_view text, std::size_t maxPieces) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        while (i < text.size() && isSpace(text[i])) ++i;   // leading white space of the text
        while (i < text.size() && !isSpace(text[i])) ++i;
        while (i < text.size() && isSpace(text[i])) ++i;
        words.emplace_back(text.substr(start, i - start));
    }
    if (maxPieces == 0 || words.size() <= maxPieces) return words;
    // Rounds the group size up to stay within the limit: 450 words with a limit of 200 give 3
    // words per piece, hence 150 pieces.
    std::size_t per = (words.size() + maxPieces - 1) / maxPieces;
    std::vector<std::string> pieces;
    for (std::size_t w = 0; w < words.size(); w += per) {
        std::string piece;
        for (std::size_t k = w; k < std::min(words.size(), w + per); ++k) piece += words[k];
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace devengine
