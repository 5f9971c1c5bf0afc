#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

#include <mutex>

namespace harbolink::test {

// One thing that happened: a signal with its arguments, or an event a test's stand-in reported.
struct Record {
    QString name;
    QVariantList arguments;

    // "name", or "name(first,second)" with the arguments as text.
    QString text() const;
    QString argument(int index) const { return arguments.value(index).toString(); }
};

// The tests' recorder: every signal of the objects it watches and every event that stand-ins and
// seams add, in the order they happened, from any thread.
class Recorder : public QObject
{
public:
    // Watches `object` at once, if given.
    explicit Recorder(const QObject *object = nullptr);
    ~Recorder() override;

    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Records every signal that the class of `object` declares itself (not those of its base
    // classes), or only the one named (of any class but QObject), on the thread that emits it,
    // before any queued receiver sees it. A watched object that emits on another thread must have
    // stopped before the recorder goes.
    void watch(const QObject *object, const char *signalName = nullptr);
    // Records an event.
    void add(const QString &name, const QVariantList &arguments = {});

    QVector<Record> records() const;
    QVector<Record> records(const QString &name) const;
    // Every record as Record::text().
    QStringList entries() const;
    int count(const QString &name) const;
    // Records of that name whose first arguments are `arguments`.
    int count(const QString &name, const QVariantList &arguments) const;
    void clear();

    int qt_metacall(QMetaObject::Call call, int id, void **arguments) override;

private:
    struct Watched {
        const QObject *object;
        int signal; // method index
    };

    mutable std::mutex mutex;
    QVector<Watched> watched; // a watched signal's position is the id of the slot it calls
    QVector<Record> log;
};

} // namespace harbolink::test
