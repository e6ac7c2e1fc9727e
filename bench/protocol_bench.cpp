// Costs of the protocol's hot paths, each beside memcpy of the same bytes
// (the limit for work that has to look at every byte): decoding a command
// line, cutting a value to the address length, comparing texts by canonical
// equivalence, and building and writing an event line.
//
// Texts: a short address; 131072 ASCII characters (as long as a value may
// be); the same plus one (cut by scanning); 131072 characters of mixed text
// with combining marks, emoji with skin tones, flags and CJK.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/decode_bridge_command.h"
#include "protocol/event_json.h"
#include "protocol/line_output.h"
#include "protocol/unicode_text.h"

namespace addressbridge {
namespace {

struct Text {
  std::string name;
  std::string value;
  std::string equivalent;  // the same characters in another form (for the comparison)
};

std::string asciiText(std::size_t length) {
  static constexpr std::string_view url = "https://example.com/search?q=address+bridge&lang=en#top/";
  std::string out;
  while (out.size() < length) out += url;
  out.resize(length);
  return out;
}

// 131072 clusters: "é" precomposed or as e + combining acute, a thumbs-up
// with skin tone, a flag, CJK and ASCII.
Text mixedText() {
  static constexpr std::string_view pieces[][2] = {
      {"caf\u00e9 ", "cafe\u0301 "}, {"👍🏽", "👍🏽"}, {"🇩🇪", "🇩🇪"}, {"中文", "中文"}, {"/q=\u00c5", "/q=A\u030a"}};
  Text text{"mixed 131072", {}, {}};
  std::size_t clusters = 0;
  for (std::size_t i = 0; clusters < maxAddressLength; ++i) {
    const auto& piece = pieces[i % std::size(pieces)];
    std::size_t count = graphemeClusterCount(piece[0]);
    if (clusters + count > maxAddressLength) {
      text.value += "a";
      text.equivalent += "a";
      ++clusters;
      continue;
    }
    text.value += piece[0];
    text.equivalent += piece[1];
    clusters += count;
  }
  return text;
}

std::vector<Text> texts() {
  std::string small = "https://example.com/path?query=1";
  std::string ascii = asciiText(maxAddressLength);
  std::string longer = asciiText(maxAddressLength + 1);
  return {{"short", small, small}, {"ascii 131072", ascii, ascii}, {"ascii 131073", longer, longer}, mixedText()};
}

std::string commandLine(const std::string& value) {
  std::string line = R"({"id":"42","type":"set","pid":1234,"value":)";
  appendJsonString(line, value);
  return line + "}";
}

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// memcpy of `bytes` bytes, into a buffer that is reused like the parser's.
void copyOf(benchmark::State& state, std::size_t bytes) {
  std::string from(bytes, 'x'), to(bytes, '\0');
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, bytes);
}

// The reader's path: the line where it lies, followed by padding.
void decode(benchmark::State& state, const std::string& line) {
  std::string buffer = line + std::string(simdjson::SIMDJSON_PADDING, ' ');
  std::string_view view(buffer.data(), line.size());
  simdjson::dom::parser parser;
  if (!decodeCommandLine(view, parser)) state.SkipWithError("not a command");
  for (auto _ : state) benchmark::DoNotOptimize(decodeCommandLine(view, parser));
  setBytes(state, line.size());
}

void cut(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(cutAddressCopy(text));
  setBytes(state, text.size());
}

void compare(benchmark::State& state, const Text& text) {
  // Two distinct buffers, so that equal texts are compared byte by byte.
  std::string a = text.value, b = text.equivalent;
  if (!canonicallyEquivalent(a, b)) state.SkipWithError("not equivalent");
  for (auto _ : state) benchmark::DoNotOptimize(canonicallyEquivalent(a, b));
  setBytes(state, a.size() + b.size());
}

void buildEvent(benchmark::State& state, const std::string& value) {
  std::string line;
  for (auto _ : state) {
    line.clear();
    appendEvent(line, addressInputEvent(value));
    benchmark::DoNotOptimize(line.data());
  }
  setBytes(state, value.size());
}

// The whole emit, to /dev/null instead of the host's pipe.
void emitEvent(benchmark::State& state, const std::string& value) {
  int devNull = ::open("/dev/null", O_WRONLY);
  {
    LineOutput output(devNull, [] { std::abort(); });
    for (auto _ : state) output.emit(addressInputEvent(value));
  }
  ::close(devNull);
  setBytes(state, value.size());
}

void registerAll() {
  for (const Text& text : texts()) {
    const std::string line = commandLine(text.value);
    const std::string suffix = "/" + text.name;
    auto pair = [&](const std::string& what, std::size_t bytes, std::function<void(benchmark::State&)> run) {
      benchmark::RegisterBenchmark((what + suffix).c_str(), run);
      benchmark::RegisterBenchmark((what + suffix + "/memcpy").c_str(), [bytes](benchmark::State& s) { copyOf(s, bytes); });
    };
    pair("decode", line.size(), [line](benchmark::State& s) { decode(s, line); });
    pair("cut", text.value.size(), [value = text.value](benchmark::State& s) { cut(s, value); });
    pair("compare", text.value.size() + text.equivalent.size(), [text](benchmark::State& s) { compare(s, text); });
    pair("event", text.value.size(), [value = text.value](benchmark::State& s) { buildEvent(s, value); });
    benchmark::RegisterBenchmark(("emit" + suffix).c_str(), [value = text.value](benchmark::State& s) { emitEvent(s, value); });
    // What deduplication sees while a person types: the text before and
    // after one more key.
    Text typed{text.name, text.value + "x", text.value + "y"};
    auto differ = [typed](benchmark::State& s) {
      std::string a = typed.value, b = typed.equivalent;
      for (auto _ : s) benchmark::DoNotOptimize(canonicallyEquivalent(a, b));
      setBytes(s, a.size() + b.size());
    };
    pair("compare-typed", 2 * typed.value.size(), differ);
  }
}

}  // namespace
}  // namespace addressbridge

int main(int argc, char** argv) {
  addressbridge::registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
