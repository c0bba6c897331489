// What the development engine says: a deterministic answer built from the
// request, so page tests can check rendering, streaming and translation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace devengine {

struct ChatMessage {
    std::string role;
    std::string content;
};

struct Answer {
    std::string reasoning;  // empty unless thinking was asked for
    std::string content;
};

// Length as a browser counts it (UTF-16 code units), so the page's budget
// and our context check agree.
std::size_t textLength(std::string_view utf8);

// Prompt size estimate: all message contents at 3.2 characters per token,
// rounded up.
long estimateTokens(const std::vector<ChatMessage>& messages);

// Language code for a translation request, from the system instruction
// ("... into Spanish." gives "es", plain modern English gives "en").
std::string languageCode(std::string_view systemText);

// When every non-empty line of text is a numbered verse line ("16. text",
// "**16)** text", "16: text"), writes "N. [code] text" lines to out.
bool translateLines(std::string_view text, std::string_view code, std::string& out);

Answer composeAnswer(const std::vector<ChatMessage>& messages, bool thinking);

// Cuts text into word-sized pieces for streaming, at most maxPieces of them;
// concatenated they give text back unchanged.
std::vector<std::string> splitPieces(std::string_view text, std::size_t maxPieces);

}  // namespace devengine
