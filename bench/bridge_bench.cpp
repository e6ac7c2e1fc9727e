// Costs of the bridge's work on the simulated platform: what the core adds
// on top of the platform's own calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "accessibility/accessibility_bridge.h"
#include "accessibility/discovery.h"
#include "accessibility/simulated/scenario.h"
#include "protocol/line_output.h"

namespace addressbridge {
namespace {

// A browser-sized tree: a toolbar with buttons and the field a few levels
// down, and a page of `pageElements` elements beside it.
std::string browser(int pid, int pageElements) {
  std::string page;
  for (int i = 0; i < pageElements; ++i) page += std::string(i ? "," : "") + R"({"role":"AXGroup","children":[{"role":"AXStaticText"}]})";
  return R"({"pid":)" + std::to_string(pid) + R"(,"id":"app)" + std::to_string(pid) +
         R"(","frontmost":true,"focused":"field)" + std::to_string(pid) + R"(","windows":[{"role":"AXWindow","children":[
      {"role":"AXGroup","children":[{"role":"AXGroup","children":[{"role":"AXToolbar","children":[
        {"role":"AXButton"},{"role":"AXButton"},{"role":"AXButton"},
        {"role":"AXGroup","children":[{"id":"field)" + std::to_string(pid) + R"(","role":"AXTextField","value":"start","settable":true}]}]}]}]},
      {"role":"AXWebArea","children":[)" + page + "]}]}]}";
}

// The process's writer on /dev/null, so that a measured event costs its
// whole line and write.
struct Quiet {
  Quiet() : devNull(::open("/dev/null", O_WRONLY)), output(devNull, [] { std::abort(); }) {}
  ~Quiet() { ::close(devNull); }
  int devNull;
  LineOutput output;
};

// The simulated platform with `applications` loaded (a scenario that does
// not load stops the benchmark with its error).
bool load(simulated::SimulatedPlatform& sim, const std::string& applications, benchmark::State& state) {
  std::string error;
  if (simulated::loadScenario(sim, R"({"applications":[)" + applications + "]}", error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

// A bridge following the browser of pid 1, its lines sent to /dev/null.
struct Session {
  Quiet quiet;
  simulated::SimulatedPlatform sim;
  std::optional<AccessibilityBridge> bridge;

  Session(const std::string& applications, benchmark::State& state) {
    if (!load(sim, applications, state)) return;
    bridge.emplace(sim, 1, quiet.output);
    bridge->start(1);
  }
};

void BM_FindAddressField(benchmark::State& state) {
  simulated::SimulatedPlatform sim;
  if (!load(sim, browser(1, 500), state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(findAddressField(sim, 1));
  state.counters["reads/call"] = benchmark::Counter(sim.reads(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindAddressField);

// The same browser found again by a set command after the first: the field
// found before is checked instead of searched for.
void BM_FindAddressFieldAgain(benchmark::State& state) {
  simulated::SimulatedPlatform sim;
  if (!load(sim, browser(1, 500), state)) return;
  AddressFields fields;
  benchmark::DoNotOptimize(fields.find(sim, 1));
  const int readsBefore = sim.reads();
  for (auto _ : state) benchmark::DoNotOptimize(fields.find(sim, 1));
  state.counters["reads/call"] = benchmark::Counter(sim.reads() - readsBefore, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindAddressFieldAgain);

void BM_TypedKeyToAddressInput(benchmark::State& state) {
  Session session(browser(1, 10), state);
  if (!session.bridge) return;
  std::string text = "https://example.com/";
  std::size_t n = 0;
  for (auto _ : state) {
    session.sim.changeValue("field1", text + std::to_string(n++));
    session.sim.runPending();
  }
}
BENCHMARK(BM_TypedKeyToAddressInput);

void BM_FocusChangeToAddressField(benchmark::State& state) {
  Session session(browser(1, 10), state);
  if (!session.bridge) return;
  for (auto _ : state) {
    session.sim.focus(1, "field1");
    session.sim.runPending();
  }
}
BENCHMARK(BM_FocusChangeToAddressField);

void BM_SetAddressCommand(benchmark::State& state) {
  Session session(browser(1, 10) + "," + browser(2, 500), state);
  if (!session.bridge) return;
  BridgeCommand command{"1", 2, "https://example.com/"};
  for (auto _ : state) {
    session.bridge->setAddress(command);
    session.sim.runPending();
  }
}
BENCHMARK(BM_SetAddressCommand);

}  // namespace
}  // namespace addressbridge

BENCHMARK_MAIN();
