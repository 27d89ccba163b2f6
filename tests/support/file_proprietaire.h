// The owner's thread of a session, pumped by hand: what the session posts
// waits here until the test (or a benchmark) runs it on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "session.h"

namespace qv::test {

class FileDuProprietaire {
  public:
    SessionListe::Poster poster() {
        return [this](std::function<void()> f) {
            {
                const std::lock_guard<std::mutex> l(m_);
                file_.push_back(std::move(f));
            }
            cv_.notify_one();
        };
    }
    // Runs what comes until the session has nothing under way; false when
    // nothing came back within `limite`.
    bool attendre(const SessionListe& s, std::chrono::seconds limite = std::chrono::seconds(20)) {
        while (s.occupee()) {
            if (!executer_un(limite)) return false;
        }
        return true;
    }
    // Runs the next thing posted, waiting at most `limite` for it.
    bool executer_un(std::chrono::milliseconds limite) {
        std::function<void()> f;
        {
            std::unique_lock<std::mutex> l(m_);
            if (!cv_.wait_for(l, limite, [&] { return !file_.empty(); })) return false;
            f = std::move(file_.front());
            file_.pop_front();
        }
        f();
        return true;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> file_;
};

}  // namespace qv::test
