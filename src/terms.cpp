/*
 * Shows a summary of the terms and asks until the user accepts, refuses or the input ends. Both
 * the summary and the full text go through printLines, which indents each line.
 */
#include "terms.h"

#include <sstream>

#include "console.h"
#include "edition.h"

namespace {
// "a\nb\n" prints three lines: "a", "b" and one with the indent alone.
void printLines(const std::string& text, const char* indent) {
    // Split at line feeds, so a final line feed gives a last empty line.
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        say(indent + text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}
}  // namespace

bool acceptTerms() {
    const std::string name(edition::productName);
    say("  Before installing, please read and accept the terms:");
    say();
    std::string summary = edition::termsSummary();
    // Without this, printLines would add an indented empty line before the blank one below.
    if (!summary.empty() && summary.back() == '\n') summary.pop_back();
    printLines(summary, "    ");
    say();
    say(strf("  Full terms: type V to view them, or see EULA.txt in the %s folder later.", name.c_str()));
    for (;;) {
        std::string a = toLower(ask("\n  Do you accept these terms? Type Y for yes, N for no, V to view: "));
        if (a == "y" || a == "yes") return true;
        if (a == "n" || a == "no") return false;
        if (a == "v" || a == "view") {
            say();
            // The loop then asks again: viewing the terms is not an answer.
            printLines(edition::eulaText(), "  ");
        } else if (in.ended) {
            // Checked after the answers, so a valid last line still counts even if the input ended
            // with it. Without this exit the loop would ask forever.
            return false;
        }
    }
}
