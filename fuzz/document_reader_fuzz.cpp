// Fuzz target for the document reader: a file's bytes through the loader, the
// same bytes as UTF-16 chunks, and the writer's text of the result read again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/recording/document/writer.h"

namespace {

std::string write_all(const NvrDocument& doc) {
    NvrMemoryBuffer buf;
    int64_t n = nvrxml_write_document(&doc, nvrxml_write_to_memory, &buf,
                                      NVR_WRITE_STATE | NVR_WRITE_ENCODE_PASSWORDS);
    std::string out = n >= 0 ? std::string(buf.data, buf.used) : std::string();
    nvrxml_memory_free(&buf);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // 1. As a configuration file.
    NvrDocumentPtr doc(nvrxml_load_memory(data, size, nullptr));
    if (!doc) return 0;

    // 2. Whatever was read, the writer's text of it must be well-formed: a
    //    document saved must never lose its tail at the next load.
    const std::string written = write_all(*doc);
    NvrParseError err;
    NvrDocumentPtr again(nvrxml_load_memory(written.data(), written.size(), nullptr, &err));
    if (!again || err.code != 0) {
        std::fprintf(stderr, "written text does not read back: %s (line %llu)\n", err.message.c_str(),
                     static_cast<unsigned long long>(err.line));
        std::abort();
    }

    // 3. As UTF-16 chunks, in two pieces (a surrogate pair may be split).
    const size_t units = size / 2;
    std::u16string text(units, u'\0');
    if (units) std::memcpy(text.data(), data, units * 2);
    NvrDocumentPtr chunked(nvrxml_alloc_document());
    NvrParser* parser = nvrxml_parser_create(chunked.get());
    if (parser) {
        const size_t half = units / 2;
        (void)nvrxml_parse_chunk(parser, text.data(), half);
        (void)nvrxml_parse_chunk(parser, text.data() + half, units - half);
        nvrxml_parse_finish(parser, nullptr);
    }
    return 0;
}
