/*
 * Checks that exceptions thrown from guarded code are reported as messages instead of escaping.
 * Only toolkit exceptions carry their text, while other throws report an empty string. A scoped
 * reporter catches the messages for its lifetime and puts the previous reporter back.
 */
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"
#include "platform/Exceptions.h"

#include <QSpinBox>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace platform;

namespace {

// Collects every reported message while the box lives. The reporter's lambda captures this, so a
// Capture must not be copied or moved.
struct Capture {
    QStringList messages;
    ScopedExceptionReporter scope{[this](const QString &m) { messages << m; }};
};

TEST(ExceptionBox, ToolkitExceptionsShowTheirMessageOthersAnEmptyOne)
{
    Capture box;
    EXPECT_FALSE(RunGuarded([] { StrToInt("abc"); }));
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("not ours"); }));
    // A non-exception throw is still caught, reported as an empty message, and turned into false.
    EXPECT_FALSE(RunGuarded([] { throw 42; }));
    EXPECT_TRUE(RunGuarded([] {}));
    EXPECT_EQ(box.messages, QStringList({"'abc' is not a valid integer value", "", ""}));
}

TEST(ExceptionBox, GuardedSlotKeepsExceptionsOutOfQtAndPassesArguments)
{
    Capture box;
    QSpinBox spin;
    int seen = -1;
    QObject::connect(&spin, &QSpinBox::valueChanged, &spin, Guarded([&](int value) {
                         seen = value;
                         if (value == 5)
                             throw Exception("five refused");
                     }));
    spin.setValue(3);
    spin.setValue(5);
    // The refusal at 5 stops only that call, so 7 still arrives.
    spin.setValue(7);
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(box.messages, QStringList({"five refused"}));
}

// Component events are std::function slots: a guarded handler takes their arguments, and a
// handler without parameters may sit in a slot that has some.
TEST(ExceptionBox, GuardedFitsEventSlotsWithAndWithoutParameters)
{
    Capture box;
    int16_t length = 0;
    char *buffer = nullptr;
    char data[2] = {};
    std::function<void(int16_t, char *)> received = Guarded([&](int16_t l, char *b) {
        length = l;
        buffer = b;
        throw Exception("reply refused");
    });
    int clicks = 0;
    // A parameterless handler in a bool slot ignores the argument.
    std::function<void(bool)> clicked = Guarded([&] { ++clicks; });

    received(12, data);
    clicked(true);
    EXPECT_EQ(length, 12);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(box.messages, QStringList({"reply refused"}));
}

TEST(ExceptionBox, ScopedReporterRestoresThePreviousOne)
{
    QStringList outer, inner;
    ScopedExceptionReporter o([&](const QString &m) { outer << m; });
    {
        ScopedExceptionReporter i([&](const QString &m) { inner << m; });
        ShowException(std::make_exception_ptr(Exception("a")));
    }
    ShowException(std::make_exception_ptr(Exception("b")));
    EXPECT_EQ(inner, QStringList({"a"}));
    EXPECT_EQ(outer, QStringList({"b"}));
    // A null exception pointer gives an empty message.
    EXPECT_EQ(ExceptionMessage(nullptr), "");
}

} // namespace
