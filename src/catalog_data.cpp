// The carried catalogue, on its own so that a test build (SETUP_CATALOG) can put its own
// in its place. Only the data lives here.
#include "catalog.h"

#if defined(SUNMERE_CATALOG_INC)
#include SUNMERE_CATALOG_INC
#else
namespace {
// The URLs below append the file name straight to this text, so it must end in a slash. The
// release tag stands here and again in each archive name; a change of engine build has to update
// them all together.
const char* kEngineBase = "https://github.com/ggml-org/llama.cpp/releases/download/b12728/";
}

// The list is built on the first call and lives until the program ends, so callers may keep
// references to its entries.
const std::vector<model>& models() {
    static const std::vector<model> list = {
        {{"Qwen3-8B-Q4_K_M.gguf",
          "https://huggingface.co/Qwen/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf",
          5027783488, "d98cdcbd03e17ce47681435b5150e34c1417f50b5c0019dd560e4882c5745785"},
         "Qwen3 8B", "large", 7.5, 32,
         "the smartest option; needs a graphics card with 8 GB or more"},
        {{"Qwen3-4B-Q4_K_M.gguf",
          "https://huggingface.co/Qwen/Qwen3-4B-GGUF/resolve/main/Qwen3-4B-Q4_K_M.gguf",
          2497280256, "7485fe6f11af29433bc51cab58009521f205840f5b4ae3a32fa7f92e8534fdf5"},
         "Qwen3 4B", "medium", 3.5, 12, "fast and capable; best for graphics cards with 4-6 GB"},
        {{"Qwen3-1.7B-Q8_0.gguf",
          "https://huggingface.co/Qwen/Qwen3-1.7B-GGUF/resolve/main/Qwen3-1.7B-Q8_0.gguf",
          1834426016, "061b54daade076b5d3362dac252678d17da8c68f07560be70818cace6590cb1a"},
         "Qwen3 1.7B", "small", 0, 0, "lightweight; for laptops without a graphics card"},
    };
    return list;
}

// The platform is chosen at compile time. Size and checksum belong to this exact archive:
// downloadOnce compares the byte count and verifyAssetFile tests the content, so a new archive
// needs new values for both.
const asset& engine() {
#ifdef _WIN32
    static const asset a{"llama-b12728-bin-win-vulkan-x64.zip",
                         std::string(kEngineBase) + "llama-b12728-bin-win-vulkan-x64.zip", 39101990,
                         "d95e91824e3efc5a0de2746ba09a99700e9b81e741573e0b7ffbe404e500257d"};
#else
    static const asset a{"llama-b12728-bin-ubuntu-x64.tar.gz",
                         std::string(kEngineBase) + "llama-b12728-bin-ubuntu-x64.tar.gz", 23392294,
                         "7c8d787ff15384423d6742a42fad8e7e453d61b94a9c4cd85296e800d538b178"};
#endif
    return a;
}

// Null on Windows, so callers must test the pointer before using it. Elsewhere it points to a
// static object that must not be deleted.
const asset* engineVariant() {
#ifdef _WIN32
    return nullptr;
#else
    static const asset a{"llama-b12728-bin-ubuntu-vulkan-x64.tar.gz",
                         std::string(kEngineBase) + "llama-b12728-bin-ubuntu-vulkan-x64.tar.gz", 37107359,
                         "99b1a7a54829fa53964c5db6ab34c5f9a7734fb8029506e55bf3d04e24ba4979"};
    return &a;
#endif
}

int catalogPort() { return 0; }
#endif
