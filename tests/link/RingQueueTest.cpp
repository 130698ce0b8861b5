// The link's queue of unanswered attempts: first in, first out across wrap-around and growth, and
// no allocation once it has held its largest number of elements.
#include "link/RingQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace {

// Random pushes and pops (the queue now and then emptied) against std::deque: same order, same
// size, at every step. Growth happens while the ring is wrapped, where a copy in slot order
// instead of queue order would show.
TEST(RingQueue, KeepsTheOrderOfADequeThroughWrapAroundAndGrowth)
{
    std::mt19937 random(17);
    vorezo::RingQueue<std::string> queue;
    std::deque<std::string> reference;
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
        const unsigned roll = random() % 100;
        if (roll < 55 || reference.empty()) {
            queue.push_back(std::to_string(next));
            reference.push_back(std::to_string(next));
            ++next;
        } else if (roll < 99) {
            ASSERT_EQ(queue.front(), reference.front()) << "step " << step;
            queue.pop_front();
            reference.pop_front();
        } else {
            queue.clear();
            reference.clear();
        }
        ASSERT_EQ(queue.size(), reference.size()) << "step " << step;
        ASSERT_EQ(queue.empty(), reference.empty());
        if (!reference.empty()) {
            ASSERT_EQ(queue.back(), reference.back());
            const std::size_t middle = reference.size() / 2;
            ASSERT_EQ(queue[middle], reference[middle]);
            if (step % 97 == 0) {
                const std::deque<std::string> walked(queue.begin(), queue.end());
                ASSERT_EQ(walked, reference) << "step " << step;
            }
        }
    }
}

// A steady flow through the queue, its length varying up to a most, keeps the slots it grew to.
TEST(RingQueue, GrowsOnlyPastItsMostElements)
{
    vorezo::RingQueue<int> queue;
    for (int i = 0; i < 20; ++i)
        queue.push_back(i);
    const std::size_t grown = queue.capacity();
    EXPECT_GE(grown, 20u);
    for (int round = 0; round < 1000; ++round) {
        for (int i = 0; i < round % 7; ++i)
            queue.pop_front();
        while (queue.size() < 20)
            queue.push_back(round);
    }
    EXPECT_EQ(queue.capacity(), grown);
    queue.push_back(-1);
    for (std::size_t i = 0; i < grown; ++i)
        queue.push_back(-1);
    EXPECT_GT(queue.capacity(), grown);
}

} // namespace
