// Small pieces the latency benchmarks share: a bounded spin-wait for a condition
// set on another thread, and the median / 99th percentile / maximum report.
// Header-only; each benchmark thread uses its own samples.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Spins (yielding) until condition holds; false after 10 s.
inline bool SpinUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The q-quantile (0..1) of samples, which it sorts; 0 for none.
inline double Percentile(std::vector<double>& samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
}

// Prints "<label>: median .. us, p99 .. us, max .. us" for samples in microseconds.
inline void PrintLatency(const std::string& label, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const auto percentile = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    std::printf("%s: median %.1f us, p99 %.1f us, max %.1f us\n", label.c_str(), percentile(0.5),
                percentile(0.99), micros.back());
}
