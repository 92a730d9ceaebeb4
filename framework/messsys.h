// MessSys: in-process publish and subscribe between objects of one module
// or across modules that share the same receiver objects.
#pragma once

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
    // Delivers to every receiver in the order they were added.
    void send(const Message& message) {
        std::lock_guard g(lock_);
        for (MessageReceiver* r : receivers_) r->receive(message);
    }

private:
    std::recursive_mutex lock_;  // a receiver may add or remove receivers
    std::vector<MessageReceiver*> receivers_;
};

}  // namespace MessSys
