// Filter throughput per sample. The filters allocate nothing after Init; the
// benchmark counts allocations made while filtering to show it.
#include "common/filters.h"

#include <benchmark/benchmark.h>

#include <cmath>

#include "support/allocation_counter.h"

namespace tirlo {
namespace {

template <typename Filter>
void RunFilter(benchmark::State& state, Filter& filter) {
  double x = 0;
  for (auto _ : state) {
    x += 0.001;
    benchmark::DoNotOptimize(filter.Filter(std::sin(x)));
  }
  state.SetItemsProcessed(state.iterations());
  // Allocations made by 100000 further samples, outside the timed loop.
  long before = bench::AllocationCount();
  for (int i = 0; i < 100000; ++i) benchmark::DoNotOptimize(filter.Filter(i * 0.001));
  long allocations = bench::AllocationCount() - before;
  state.counters["allocs_per_100k_samples"] = static_cast<double>(allocations);
}

void BM_Cheb2(benchmark::State& state) {
  TCheb2 f;
  f.Init(0.05, TFilterPassType::LowPass, 0.5, 2);
  RunFilter(state, f);
}
BENCHMARK(BM_Cheb2);

void BM_AngleCheb2(benchmark::State& state) {
  TAngleCheb2 f;
  f.Init(0.05, TFilterPassType::LowPass, 0.5, 2);
  RunFilter(state, f);
}
BENCHMARK(BM_AngleCheb2);

void BM_AverageFilter100(benchmark::State& state) {
  TAverageFilter f;
  f.Init(100);
  RunFilter(state, f);
}
BENCHMARK(BM_AverageFilter100);

void BM_RotationAngle(benchmark::State& state) {
  double x = 0;
  for (auto _ : state) {
    x += 0.001;
    benchmark::DoNotOptimize(RotationAngle(0, 0, std::cos(x), std::sin(x), 0, 0, 1, 0.5));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RotationAngle);

}  // namespace
}  // namespace tirlo
