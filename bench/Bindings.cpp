// Pointer objects against plain Scheme doing the same work, paired in each
// iteration; the counters give project ÷ reference as min/median/max:
//  - a member call on a pointer object (test-pair-sum) beside a Scheme
//    procedure summing a record's two fields (target: at most 3);
//  - 10^6 owned objects made and collected (their native objects deleted)
//    beside 10^6 Scheme records made and collected (target: at most 3).

#include "Ratios.h"
#include "Bindings/support/BindingsTestModule.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <benchmark/benchmark.h>
#include <libguile.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

const char* kDefinitions = R"scm(
(use-modules (pn bindings-test) (srfi srfi-9))
(define-record-type <pair-record> (make-pair-record first second) pair-record?
  (first pair-record-first) (second pair-record-second))
(define (pair-record-sum r) (+ (pair-record-first r) (pair-record-second r)))
(define (call-member n)
  (let ((p (new-test-pair 2 3)))
    (let loop ((i 0) (total 0)) (if (< i n) (loop (+ i 1) (+ total (test-pair-sum p))) total))))
(define (call-scheme n)
  (let ((r (make-pair-record 2 3)))
    (let loop ((i 0) (total 0)) (if (< i n) (loop (+ i 1) (+ total (pair-record-sum r))) total))))
(define (make-owned n)
  (let loop ((i 0)) (when (< i n) (new-test-light i i) (loop (+ i 1)))))
(define (make-records n)
  (let loop ((i 0)) (when (< i n) (make-pair-record i i) (loop (+ i 1)))))
)scm";

void Define()
{
    static bool defined = [] {
        PN::WithGuile([] {
            PNTest::DefineBindingsTestModule();
            scm_c_eval_string(kDefinitions);
        });
        return true;
    }();
    (void)defined;
}

double Seconds(const char* expression)
{
    const auto start = std::chrono::steady_clock::now();
    PN::WithGuile([&] { scm_c_eval_string(expression); });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, std::vector<double> ratios)
{
    PNBench::ReportRatios(state, ratios);
}

void BM_MemberCallBesideSchemeProcedure(benchmark::State& state)
{
    Define();
    std::vector<double> ratios;
    for (auto _ : state) {
        const double member = Seconds("(call-member 1000000)");
        const double scheme = Seconds("(call-scheme 1000000)");
        ratios.push_back(member / scheme);
    }
    Report(state, ratios);
}
BENCHMARK(BM_MemberCallBesideSchemeProcedure)->Unit(benchmark::kMillisecond)->Iterations(5);

// Made and collected: the native objects count only once the finaliser has
// deleted them.
void BM_OwnedObjectsBesideRecords(benchmark::State& state)
{
    Define();
    constexpr int64_t kCount = 1000000;
    std::vector<double> ratios;
    for (auto _ : state) {
        const int64_t deletedBefore = PNTest::TestLightDeleted();
        const auto start = std::chrono::steady_clock::now();
        PN::WithGuile([] { scm_c_eval_string("(make-owned 1000000) (gc)"); });
        for (int round = 0; round < 500 && PNTest::TestLightDeleted() - deletedBefore < kCount * 9 / 10;
             ++round) {
            PN::WithGuile([] { scm_c_eval_string("(gc)"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double owned = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double records = Seconds("(make-records 1000000) (gc)");
        ratios.push_back(owned / records);
    }
    Report(state, ratios);
}
BENCHMARK(BM_OwnedObjectsBesideRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
