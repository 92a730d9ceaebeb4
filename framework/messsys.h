// MessSys: in-process publish and subscribe between objects of one module
// or across modules that share the same receiver objects. A sender may be
// used from any thread; receivers are told on the sending thread, with the
// sender's lock held.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"

namespace MessSys {

class Message {
public:
    virtual ~Message() = default;
};

class MessageReceiver {
public:
    virtual ~MessageReceiver() = default;
    virtual void receive(const Message& message) = 0;
};

class MessageSender {
public:
    void add(MessageReceiver* receiver) {
        std::lock_guard g(lock_);
        receivers_.push_back(receiver);
    }
    // Accepts an object offered through IUnknown only if it is a receiver.
    HRESULT add(IUnknown* object) {
        auto* r = dynamic_cast<MessageReceiver*>(object);
        if (!r) return E_FAIL;
        add(r);
        return S_OK;
    }
    void remove(MessageReceiver* receiver) {
        std::lock_guard g(lock_);
        std::erase(receivers_, receiver);
    }
    // Delivers to every receiver in the order they were added. The lock is
    // held throughout, so no other thread removes (and frees) a receiver
    // meanwhile. A receiver told may add or remove receivers: the ones
    // registered when sending began are told from a copy of the list, each
    // skipped if it was removed before its turn; receivers added meanwhile
    // wait for the next message.
    void send(const Message& message) {
        std::lock_guard g(lock_);
        const std::vector<MessageReceiver*> snapshot = receivers_;
        for (MessageReceiver* r : snapshot)
            if (std::find(receivers_.begin(), receivers_.end(), r) != receivers_.end()) r->receive(message);
    }

private:
    std::recursive_mutex lock_;  // recursive: a receiver may add or remove receivers
    std::vector<MessageReceiver*> receivers_;
};

}  // namespace MessSys
