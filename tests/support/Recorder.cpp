#include "Recorder.h"

#include <QMetaMethod>

namespace harbolink::test {

QString Record::text() const
{
    if (arguments.isEmpty()) {
        return name;
    }
    QStringList texts;
    for (const QVariant &argument : arguments) {
        texts << argument.toString();
    }
    return name + QLatin1Char('(') + texts.join(QLatin1Char(',')) + QLatin1Char(')');
}

Recorder::Recorder(const QObject *object)
{
    if (object) {
        watch(object);
    }
}

Recorder::~Recorder() = default;

void Recorder::watch(const QObject *object, const char *signalName)
{
    const QMetaObject *meta = object->metaObject();
    const int first = signalName ? QObject::staticMetaObject.methodCount() : meta->methodOffset();
    for (int index = first; index < meta->methodCount(); ++index) {
        const QMetaMethod method = meta->method(index);
        // A signal with default arguments also stands there shortened ("Cloned"); one entry is enough.
        if (method.methodType() != QMetaMethod::Signal || (method.attributes() & QMetaMethod::Cloned)
            || (signalName && method.name() != signalName)) {
            continue;
        }
        int slot = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            slot = watched.size();
            watched.append({object, index});
        }
        // The receiving "method" is one this object does not declare: its call arrives in
        // qt_metacall below with the signal's arguments.
        QMetaObject::connect(object, index, this, QObject::staticMetaObject.methodCount() + slot, Qt::DirectConnection);
    }
}

int Recorder::qt_metacall(QMetaObject::Call call, int id, void **arguments)
{
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod) {
        return id;
    }
    Watched source{};
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (id >= watched.size()) {
            return -1;
        }
        source = watched.at(id);
    }
    const QMetaMethod signal = source.object->metaObject()->method(source.signal);
    QVariantList values;
    for (int i = 0; i < signal.parameterCount(); ++i) {
        const int type = signal.parameterType(i);
        values << (type == QMetaType::UnknownType ? QVariant(QString::fromLatin1(signal.parameterTypes().at(i)))
                                                  : QVariant(type, arguments[i + 1]));
    }
    add(QString::fromLatin1(signal.name()), values);
    return -1;
}

void Recorder::add(const QString &name, const QVariantList &arguments)
{
    const std::lock_guard<std::mutex> lock(mutex);
    log.append({name, arguments});
}

// The log is read only under the lock and never handed out itself: a copy of a Qt container that
// another thread appends to is not safe (the sharing is decided without ordering).
QVector<Record> Recorder::records() const
{
    return records(QString());
}

QVector<Record> Recorder::records(const QString &name) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    QVector<Record> copy;
    for (const Record &record : log) {
        if (name.isNull() || record.name == name) {
            copy.append(record);
        }
    }
    return copy;
}

QStringList Recorder::entries() const
{
    QStringList texts;
    for (const Record &record : records()) {
        texts << record.text();
    }
    return texts;
}

int Recorder::count(const QString &name) const
{
    return count(name, {});
}

int Recorder::count(const QString &name, const QVariantList &arguments) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    int matching = 0;
    for (const Record &record : log) {
        matching += record.name == name && record.arguments.mid(0, arguments.size()) == arguments ? 1 : 0;
    }
    return matching;
}

void Recorder::clear()
{
    const std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

} // namespace harbolink::test
