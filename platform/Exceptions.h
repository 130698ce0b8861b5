#pragma once
// Exception classes of the toolkit layer. Every error the program reports to the operator
// derives from Exception, whose message is shown by the standard exception box.
#include <QString>
#include <exception>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}
    const QString &Message() const { return message_; }
    const char *what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// A text that is not a number of the asked kind.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace platform
