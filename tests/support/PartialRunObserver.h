// PartialRunObserver hears nothing: every RunObserver call is empty, for a test's
// observer to override the few it listens to. Safe from any thread (it does
// nothing); header only.
#pragma once

#include "core/RunObserver.h"

class PartialRunObserver : public RunObserver {
  public:
    void OnMatch(int, std::uint64_t, const std::string&, std::uint16_t, std::uint16_t,
                 std::uint64_t, std::uint64_t, std::uint64_t) override {}
    void OnCommand(int, std::uint64_t, const std::wstring&, bool, const std::wstring&, int,
                   std::uint64_t, std::uint64_t) override {}
    void OnDelay(int, std::uint64_t, int, std::uint64_t, std::uint64_t) override {}
    void OnComplete(int, std::uint64_t, std::uint64_t) override {}
    void OnStopped(int, std::uint64_t, int, std::uint64_t) override {}
    void OnDropped(int, std::uint64_t, DropReason, std::uint64_t) override {}
    void OnMonitoring(bool, std::uint64_t) override {}
    void OnGap(std::uint64_t, std::uint64_t) override {}
};
