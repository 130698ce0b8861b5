// The application object's last net, in a program of its own: it needs to be the one
// QApplication of the process, which the shared test entry creates as a plain one.
#include "platform/Application.h"
#include "platform/ExceptionBox.h"
#include "platform/Exceptions.h"

#include <QEvent>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

class Throwing : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw platform::Exception("handler failed");
        if (e->type() == QEvent::User + 1)
            throw std::logic_error("foreign");
        return QObject::event(e);
    }
};

TEST(Application, ExceptionFromAnEventHandlerIsShownAndTheProgramGoesOn)
{
    QStringList box;
    platform::ScopedExceptionReporter capture([&](const QString &m) { box << m; });
    Throwing target;
    QEvent user(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &user));
    QEvent foreign(QEvent::Type(QEvent::User + 1));
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &foreign));

    // Through the event loop: a throwing timer callback does not end the loop.
    QEventLoop loop;
    bool later = false;
    QTimer::singleShot(0, &target, [] { throw platform::Exception("timer failed"); });
    QTimer::singleShot(5, &target, [&] {
        later = true;
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(later);
    EXPECT_EQ(box, QStringList({"handler failed", "", "timer failed"}));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
