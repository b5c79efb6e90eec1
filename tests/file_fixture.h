#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

// A fresh folder for each test, with helpers to put exact bytes into files and read them back.
class FileFixture : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    QString write(const QString &name, std::string_view bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path(name);
    }

    std::string read(const QString &name) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.errorString().toStdString();
        return file.readAll().toStdString();
    }

    QTemporaryDir dir;
};

// In a forked child: become an unprivileged user when running as root, who writes anywhere.
inline bool dropRoot()
{
    return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
}

// Runs body in a child process that cannot write into the test's folder: as an unprivileged user
// when the tests run as root (root writes anywhere), else after taking away the write bits.
// Gives the child's exit code.
inline int runWithoutWriteAccess(const QString &folder, const std::function<int()> &body)
{
    QFile::setPermissions(folder,
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                              | QFile::ReadOther | QFile::ExeOther);
    const pid_t child = fork();
    if (child == 0) {
        if (!dropRoot())
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}
