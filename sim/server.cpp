// server.cpp - a Handler behind the line, with faults on its replies.
#include "server.hpp"

namespace corvex::sim {

Server::Server(Handler &handler, Faults faults)
    : Line(faults.line), handler_(handler), faults_(std::move(faults)) {
    start();
}

Server::~Server() {
    release();
    stop();
}

void Server::hold() {
    std::lock_guard lock(handler_mutex_);
    held_ = true;
}

void Server::release() {
    {
        std::lock_guard lock(handler_mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void Server::once(Fault fault) {
    std::lock_guard lock(handler_mutex_);
    faults_.once(std::move(fault));
}

std::size_t Server::count(std::uint8_t code) const {
    std::lock_guard lock(handler_mutex_);
    return arrived_[code];
}

std::size_t Server::handler_errors() const {
    std::lock_guard lock(handler_mutex_);
    return errors_;
}

Plan Server::respond(const Request &request, std::size_t index) {
    std::optional<Reply> reply;
    std::unique_lock lock(handler_mutex_);
    ++arrived_[request.code];
    released_.wait(lock, [this] { return !held_; });
    try {
        reply = handler_.handle(request);
    } catch (...) {
        // A model bug must not take the line down with it; the host sees a
        // reader that did not answer.
        ++errors_;
    }
    return faults_.plan(request, index, reply);
}

} // namespace corvex::sim
