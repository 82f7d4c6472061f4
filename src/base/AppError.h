// The root of every failure the program expects: a handler catches AppError in one place
// and shows its message.
#pragma once

#include <QString>
#include <exception>

class AppError : public std::exception
{
public:
    explicit AppError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }
    ~AppError() override = default;

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A silent cancellation: ends the running command and shows nothing.
class EAbort : public AppError
{
public:
    EAbort()
        : AppError(QStringLiteral("Operation aborted"))
    {
    }
};

// Failures of the byte-stream classes ("Stream read error", a file that cannot be created).
class EStreamError : public AppError
{
public:
    using AppError::AppError;
};

class EReadError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};
