// server.hpp - serves any reader model (a Handler) on a pseudo-terminal, in
// a thread of its own, with faults applied to its replies. The model is
// called under a mutex; a test reads or changes the model's state between
// two library calls through inspect(), under the same mutex.
//
//   corvex::sim::VirtualReader reader;            // or any Handler
//   corvex::sim::Server server(reader);
//   rfInitCom(0, server.port().c_str(), 19200);
//   ...
//   auto block = server.inspect([](VirtualReader &r) { return ...; });
#pragma once

#include "faults.hpp"
#include "line.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace corvex::sim {

class Server : public Line {
  public:
    explicit Server(Handler &handler, Faults faults = {});
    ~Server() override;

    // Runs `f(handler)` while the reader thread cannot call the handler.
    // `f` takes the handler's own type or Handler&.
    template <typename H, typename F> decltype(auto) inspect(F &&f) {
        std::lock_guard lock(handler_mutex_);
        return std::forward<F>(f)(dynamic_cast<H &>(handler_));
    }
    template <typename F> decltype(auto) inspect(F &&f) {
        std::lock_guard lock(handler_mutex_);
        return std::forward<F>(f)(handler_);
    }

    // Requests for which the handler threw; they got no reply.
    std::size_t handler_errors() const;

    // While held, a request that comes in waits unanswered (the line reads
    // nothing more) until release(), then is answered as usual: a reader
    // that is slow for as long as a test wants. Any thread.
    void hold();
    void release();
    // A fault for one request from now on (FaultInjector::once). Any thread.
    void once(Fault fault);
    // Requests with this command code that came in so far, held ones
    // included. Any thread.
    std::size_t count(std::uint8_t code) const;

  protected:
    Plan respond(const Request &request, std::size_t index) override;

  private:
    Handler &handler_;
    FaultInjector faults_;
    mutable std::mutex handler_mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::array<std::size_t, 256> arrived_{};
    std::size_t errors_ = 0;
};

} // namespace corvex::sim
