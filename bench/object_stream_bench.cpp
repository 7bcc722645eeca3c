// The viewer's object streams on model-sized graphs: writing and reading
// graphs of 1,000 and 50,000 objects in both encodings, beside a pass of the
// byte stream alone over the same bytes (raw bytes, or the text tokenizer).
// The figure is the time per object ("per_object"): at 50,000 objects it
// should stay within twice that at 1,000, as nothing grows faster than the
// graph. In memory, so that the disk does not blur it; and with the heap
// kept (no trimming, no mapped chunks), as in a viewer that has run a while,
// so that the first touch of fresh pages (costly on virtual machines) does not
// blur it either.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/tests/sample_graph.h"

namespace {

// Folders of ten items under one root; every item links to the item before
// it (a reference), so half the records are references, as in a model.
SampleFolder* MakeGraph(int objects) {
    auto* root = new SampleFolder;
    root->name = "root";
    SampleFolder* folder = nullptr;
    SampleItem* previous = nullptr;
    for (int i = 1; i < objects; ++i) {
        if (!folder || folder->children.size() == 10) {
            folder = new SampleFolder;
            folder->name = "folder " + std::to_string(i);
            folder->title = u"Zone \u6771";
            folder->parent = root;
            root->children.Add(folder);
            continue;
        }
        auto* item = new SampleItem;
        item->number = i;
        item->value = i * 0.5;
        item->block = {uint8_t(i), uint8_t(i >> 8)};
        item->link = previous;
        previous = item;
        folder->children.Add(item);
    }
    return root;
}

std::string Written(Pobject* root, bool text) {
    auto bytes = std::make_unique<MemoryOutputStream>(text);
    auto* raw = bytes.get();
    ObjOutputStream out(std::move(bytes), kSampleMagic, kSampleVersion);
    out.writeObject(root);
    return raw->take();
}

void PerObject(benchmark::State& state, int objects) {
    state.counters["per_object"] = benchmark::Counter(
        objects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Write(benchmark::State& state) {
    const bool text = state.range(0);
    const int objects = int(state.range(1));
    std::unique_ptr<SampleFolder> graph(MakeGraph(objects));
    for (auto _ : state) benchmark::DoNotOptimize(Written(graph.get(), text));
    PerObject(state, objects);
}

void BM_Read(benchmark::State& state) {
    RegisterSampleClasses();
    const bool text = state.range(0);
    const int objects = int(state.range(1));
    std::unique_ptr<SampleFolder> graph(MakeGraph(objects));
    const std::string bytes = Written(graph.get(), text);
    for (auto _ : state) {
        ObjInputStream in(std::make_unique<MemoryInputStream>(bytes, text), kSampleMagic);
        std::unique_ptr<Pobject> root(in.readObject());
        benchmark::DoNotOptimize(root.get());
    }
    PerObject(state, objects);
}

// The byte stream alone over the same bytes: every raw byte, or every token.
void BM_BytePass(benchmark::State& state) {
    const bool text = state.range(0);
    const int objects = int(state.range(1));
    std::unique_ptr<SampleFolder> graph(MakeGraph(objects));
    const std::string bytes = Written(graph.get(), text);
    for (auto _ : state) {
        MemoryInputStream in(bytes, text);
        if (text) {
            while (in.readToken() != TOKEN_END) {
            }
        } else {
            for (size_t i = 0; i < bytes.size(); ++i) benchmark::DoNotOptimize(in.readRawChar());
        }
    }
    PerObject(state, objects);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"text", "objects"});
    for (int text : {0, 1})
        for (int objects : {1000, 50000}) b->Args({text, objects});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Write)->Apply(Sizes);
BENCHMARK(BM_Read)->Apply(Sizes);
BENCHMARK(BM_BytePass)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
