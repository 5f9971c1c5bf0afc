#pragma once

#include <QByteArray>
#include <QObject>
#include <QWidget>
#include <QtTest>

#include <type_traits>

namespace harbolink::test {

// The child of `parent` of type T with that object name. Where there is none, the current test
// fails, naming the object and the place of the call, and the caller gets a stand-in: a new,
// nameless T that belongs to `parent`, so the rest of the test runs on without touching a null
// pointer and the program goes on with the next test.
template <typename T = QWidget>
T *child(const QObject &parent, const char *name, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (T *found = parent.findChild<T *>(QLatin1String(name))) {
        return found;
    }
    const QByteArray message = QByteArray("no ") + T::staticMetaObject.className() + " named \"" + name + "\" in "
                               + parent.metaObject()->className() + " \"" + parent.objectName().toUtf8() + '"';
    QTest::qFail(message.constData(), file, line);
    if constexpr (std::is_default_constructible_v<T>) {
        T *standIn = new T;
        auto *owner = const_cast<QObject *>(&parent);
        if constexpr (std::is_base_of_v<QWidget, T>) {
            if (auto *widget = qobject_cast<QWidget *>(owner)) {
                standIn->setParent(widget);
            }
        } else {
            standIn->setParent(owner);
        }
        return standIn;
    } else {
        return nullptr;
    }
}

template <typename T = QWidget>
T *child(const QObject *parent, const char *name, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return child<T>(*parent, name, file, line);
}

} // namespace harbolink::test
