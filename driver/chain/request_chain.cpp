#include "driver/chain/request_chain.h"

ChainRef::ChainRef() : node_(nullptr), count_(new int(1)) {}

ChainRef::ChainRef(RequestChainNode* node) : node_(node), count_(new int(1)) {
    if (node_ != nullptr) {
        KernelMutexLock hold(chainMutex());
        node_->self_ = *this;
    }
}

ChainRef::ChainRef(const ChainRef& other) : node_(nullptr), count_(nullptr) {
    KernelMutexLock hold(chainMutex());
    node_ = other.node_;
    count_ = other.count_;
    ++*count_;
}

ChainRef& ChainRef::operator=(const ChainRef& other) {
    KernelMutexLock hold(chainMutex());
    if (count_ == other.count_) {
        return *this;
    }
    // As in the destructor: overwriting the last outside holder must not leave
    // the node held by its own self reference alone.
    if (node_ != nullptr && *count_ == 2) {
        node_->dropSelfReference();
    }
    if (--*count_ == 0) {
        delete node_;
        delete count_;
    }
    node_ = other.node_;
    count_ = other.count_;
    ++*count_;
    return *this;
}

ChainRef::~ChainRef() {
    bool last = false;
    {
        KernelMutexLock hold(chainMutex());
        // The last outside holder goes: the node's own self reference is the
        // other one, so dropping it first lets the release free the node.
        if (node_ != nullptr && *count_ == 2) {
            node_->dropSelfReference();
        }
        // Unlike a release, a reference going away needs no cell of its own
        // afterwards: the shared one stays with the other holders.
        RequestChainNode* node = node_;
        node_ = nullptr;
        last = --*count_ == 0;
        if (last) {
            delete node;
        }
    }
    if (last) {
        delete count_;
    }
}

void ChainRef::release() {
    KernelMutexLock hold(chainMutex());
    releaseLocked();
}

// An empty reference may share its cell with copies of it, so the count is
// decremented whether or not a node is held; the cell left is always private.
void ChainRef::releaseLocked() {
    RequestChainNode* node = node_;
    node_ = nullptr;
    if (--*count_ == 0) {
        delete node;
    } else {
        count_ = new int;
    }
    *count_ = 1;
}

int ChainRef::useCount() const {
    KernelMutexLock hold(chainMutex());
    return *count_;
}

RequestChainNode::RequestChainNode(ContextRef context, ChainRef parent) : parent_(parent) {
    if (context) {
        contexts_.push_back(context);
    }
}

RequestChainNode::~RequestChainNode() {
    contexts_.clear();
    // self_ and parent_ go in reverse member order: self first, then parent.
}

ChainRef RequestChainNode::parent() const {
    return parent_;
}

ChainRef RequestChainNode::self() const {
    return self_;
}

void RequestChainNode::dropSelfReference() {
    self_.release();
}
