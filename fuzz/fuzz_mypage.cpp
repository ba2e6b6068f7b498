// Fuzz target: MyPage files of any content, read line by line into a page as
// the window reads them. The file written for the page read must read back
// as the same page.
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/key_value_file.h"
#include "job/page_settings.h"

namespace {

k2::PageSettings ReadPage(const void* bytes, size_t size) {
    k2::PageSettings page;
    // fmemopen takes no empty buffer; an empty file sets nothing.
    if (size == 0) return page;
    std::FILE* file = fmemopen(const_cast<void*>(bytes), size, "rb");
    if (!file) return page;
    k2::ReadKeyValueLines(file, [&page](const k2::KeyValueLine& line) {
        if (line.key.empty() || line.key.size() > k2::kKeyValueTokenMax) __builtin_trap();
        if (line.kind == k2::KeyValueLine::Word && (line.word.empty() || line.word.size() > k2::kKeyValueTokenMax))
            __builtin_trap();
        if (line.kind == k2::KeyValueLine::Number && line.number < 0) __builtin_trap();
        (void)k2::ReadPageFileLine(line, page);
        return true;
    });
    std::fclose(file);
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const k2::PageSettings page = ReadPage(data, size);
    const std::string text = k2::MyPageFileText(page);
    if (!(ReadPage(text.data(), text.size()) == page)) __builtin_trap();
    return 0;
}
