// server.cpp - a Handler behind the line, with faults on its replies.
#include "server.hpp"

namespace corvex::sim {

Server::Server(Handler &handler, Faults faults)
    : Line(faults.line), handler_(handler), faults_(std::move(faults)) {
    start();
}

Server::~Server() {
    stop();
}

std::size_t Server::handler_errors() const {
    std::lock_guard lock(handler_mutex_);
    return errors_;
}

Plan Server::respond(const Request &request, std::size_t index) {
    std::optional<Reply> reply;
    {
        std::lock_guard lock(handler_mutex_);
        try {
            reply = handler_.handle(request);
        } catch (...) {
            // A model bug must not take the line down with it; the host
            // sees a reader that did not answer.
            ++errors_;
        }
    }
    return faults_.plan(request, index, reply);
}

} // namespace corvex::sim
