#pragma once
// A first-in first-out queue in one ring of slots that only grows: once it has held its largest
// number of elements, pushing and popping allocate and free nothing. (A std::deque used as a queue
// allocates a block on some pushes and frees one on some pops, so memory moves on every few
// exchanges.) Elements are copied into place; T must be default-constructible and copyable.
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace vorezo {

template <class T>
class RingQueue {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    std::size_t capacity() const { return slots_.size(); }

    // The element `i` places after the front; i < size().
    T &operator[](std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }
    const T &operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    T &front() { return (*this)[0]; }
    const T &front() const { return (*this)[0]; }
    T &back() { return (*this)[count_ - 1]; }
    const T &back() const { return (*this)[count_ - 1]; }

    // Front to back, for range-for and the standard algorithms; pushing or popping ends the walk.
    template <class Queue, class Value>
    class Walk {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = Value *;
        using reference = Value &;
        Walk() = default;
        Walk(Queue *queue, std::size_t at) : queue_(queue), at_(at) {}
        reference operator*() const { return (*queue_)[at_]; }
        pointer operator->() const { return &(*queue_)[at_]; }
        Walk &operator++()
        {
            ++at_;
            return *this;
        }
        Walk operator++(int)
        {
            Walk before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Walk &other) const { return at_ == other.at_; }

    private:
        Queue *queue_ = nullptr;
        std::size_t at_ = 0;
    };
    using iterator = Walk<RingQueue, T>;
    using const_iterator = Walk<const RingQueue, const T>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, count_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }

    void push_back(T value)
    {
        if (count_ == slots_.size())
            Grow();
        slots_[(head_ + count_) % slots_.size()] = std::move(value);
        ++count_;
    }
    void pop_front()
    {
        slots_[head_] = T{}; // drops what the element holds now, not when its slot is reused
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    // Empties the queue and keeps its slots.
    void clear()
    {
        while (!empty())
            pop_front();
        head_ = 0;
    }

private:
    // Twice the slots, the elements moved to the front in their order.
    void Grow()
    {
        std::vector<T> larger(slots_.empty() ? 8 : 2 * slots_.size());
        for (std::size_t i = 0; i < count_; ++i)
            larger[i] = std::move((*this)[i]);
        slots_ = std::move(larger);
        head_ = 0;
    }

    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

} // namespace vorezo
