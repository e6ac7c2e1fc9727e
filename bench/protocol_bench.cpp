// Costs of the protocol's hot paths: decoding a command line, writing an
// event line, cutting and comparing address texts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "protocol/decode_bridge_command.h"
#include "protocol/emit.h"
#include "protocol/json_escape.h"
#include "protocol/unicode_text.h"

namespace addressbridge {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string commandLine(const std::string& value) {
  return R"({"id":"42","type":"set","pid":1234,"value":")" + value + R"("})";
}

void BM_DecodeShortCommand(benchmark::State& state) {
  simdjson::dom::parser parser;
  std::string line = commandLine("https://example.com/path?query=1");
  for (auto _ : state) benchmark::DoNotOptimize(decodeBridgeCommand(line, parser));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_DecodeShortCommand);

// A value past the limit in bytes takes the grapheme scan.
void BM_DecodeLongestCommand(benchmark::State& state) {
  simdjson::dom::parser parser;
  std::string line = commandLine(repeat("\u00e9", maxAddressLength + 10));
  for (auto _ : state) benchmark::DoNotOptimize(decodeBridgeCommand(line, parser));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_DecodeLongestCommand);

void BM_SerializeEvent(benchmark::State& state) {
  std::string value = repeat("a/b?c=d&e", static_cast<std::size_t>(state.range(0)) / 9);
  for (auto _ : state) benchmark::DoNotOptimize(serializeEvent(addressInputEvent(value)));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(value.size()));
}
BENCHMARK(BM_SerializeEvent)->Arg(32)->Arg(131072);

// The whole emit, written to /dev/null instead of the host's pipe.
void BM_EmitToDevNull(benchmark::State& state) {
  int devNull = ::open("/dev/null", O_WRONLY);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(devNull, STDOUT_FILENO);
  for (auto _ : state) emit(addressInputEvent("https://example.com/"));
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(devNull);
}
BENCHMARK(BM_EmitToDevNull);

void BM_CanonicalCompareEqualAscii(benchmark::State& state) {
  std::string a = repeat("example.com/", 10), b = a;
  for (auto _ : state) benchmark::DoNotOptimize(canonicallyEquivalent(a, b));
}
BENCHMARK(BM_CanonicalCompareEqualAscii);

void BM_CanonicalCompareEquivalentForms(benchmark::State& state) {
  std::string a = repeat("caf\u00e9 ", 20), b = repeat("cafe\u0301 ", 20);
  for (auto _ : state) benchmark::DoNotOptimize(canonicallyEquivalent(a, b));
}
BENCHMARK(BM_CanonicalCompareEquivalentForms);

void BM_CutAddressFastPath(benchmark::State& state) {
  std::string text = repeat("a", maxAddressLength);
  for (auto _ : state) benchmark::DoNotOptimize(cutAddress(text));
}
BENCHMARK(BM_CutAddressFastPath);

void BM_CutAddressScan(benchmark::State& state) {
  std::string text = repeat("\u00e9", maxAddressLength + 1);
  for (auto _ : state) benchmark::DoNotOptimize(cutAddress(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CutAddressScan);

}  // namespace
}  // namespace addressbridge

BENCHMARK_MAIN();
