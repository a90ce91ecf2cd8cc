#pragma once

#include <QString>

// Makes a directory the process's current one and puts the previous one back,
// at the latest when it goes out of scope.
class CurrentDirectory
{
public:
    CurrentDirectory();
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory &) = delete;
    CurrentDirectory &operator=(const CurrentDirectory &) = delete;

    bool enter(const QString &path);
    bool restore();

private:
    QString m_previous;
    bool m_entered = false;
};
