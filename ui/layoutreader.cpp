/*
 * Turns a stored layout into live components on a form, in two stages. Parser first reads the
 * whole text into a LayoutDocument, so a syntax error is thrown before readForm has changed the
 * form. LayoutReader::apply then configures the window from the first section and creates a
 * component for each later one through the factories in the shared registry. While settings are
 * read, Context supplies event handlers and links, holding back a link whose target does not exist
 * yet. Classes must therefore be registered before a layout that names them is applied.
 */
#include "layoutreader.h"

#include "form.h"

#include <QFile>

namespace {

// A function-local static is built on first use, so registerClass can run during another source
// file's static initialisation without depending on the order.
std::map<QString, LayoutReader::Factory> &registry()
{
    static std::map<QString, LayoutReader::Factory> classes;
    return classes;
}

// Works on one line at a time: s_ is the current line, pos_ the next unread character and line_
// its 1-based number for messages. The reading methods leave pos_ just past what they took, so
// they can be chained, and they give up by throwing through fail().
class Parser {
public:
    Parser(const QString &text, const QString &source) : text_(text), source_(source) {}

    LayoutDocument run()
    {
        LayoutDocument doc;
        const QStringList lines = text_.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            line_ = static_cast<int>(i + 1);
            s_ = lines.at(i);
            pos_ = 0;
            skipBlanks();
            // A # starts a comment here and after a complete heading or setting (see
            // expectLineEnd), but inside quotes quoted() takes it as text.
            if (atEnd() || peek() == QLatin1Char('#')) {
                continue;
            }
            if (peek() == QLatin1Char('[')) {
                doc.sections.push_back(section());
            } else {
                // back() below needs an existing section, so a setting ahead of the first heading
                // is refused first.
                if (doc.sections.empty()) {
                    fail(QStringLiteral("setting outside a [Name: Class] block"));
                }
                // A setting name stored twice is kept twice, and apply() reads both in order.
                doc.sections.back().settings.push_back(setting());
            }
        }
        if (doc.sections.empty()) {
            line_ = static_cast<int>(lines.size());
            fail(QStringLiteral("no [Name: Class] block"));
        }
        return doc;
    }

private:
    [[noreturn]] void fail(const QString &why) const
    {
        throw EReadError(QStringLiteral("Error reading layout %1, line %2: %3").arg(source_).arg(line_).arg(why));
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    // The null character returned past the end matches nothing the callers look for, so they may
    // peek without testing for the end.
    QChar peek() const { return atEnd() ? QChar() : s_.at(pos_); }
    void skipBlanks()
    {
        // Lines are split at the line feed only; counting the carriage return as a blank lets CRLF
        // text parse the same.
        while (!atEnd() && (peek() == QLatin1Char(' ') || peek() == QLatin1Char('\t') || peek() == QLatin1Char('\r'))) {
            ++pos_;
        }
    }
    void expect(QChar c)
    {
        skipBlanks();
        if (peek() != c) {
            fail(QStringLiteral("\"%1\" expected").arg(c));
        }
        ++pos_;
    }
    void expectLineEnd()
    {
        skipBlanks();
        if (!atEnd() && peek() != QLatin1Char('#')) {
            fail(QStringLiteral("unexpected text \"%1\"").arg(s_.mid(pos_).trimmed()));
        }
    }
    static bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
    static bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
    // Dots are accepted only for setting names: "Font.Style" is one name, while "Font." and
    // "Font..Style" are malformed. Without `dotted` the name ends before the dot, and the caller's
    // next check rejects it.
    QString identifier(bool dotted = false)
    {
        skipBlanks();
        if (!isIdentStart(peek())) {
            fail(QStringLiteral("name expected"));
        }
        const qsizetype start = pos_;
        while (!atEnd() && (isIdentPart(peek()) || (dotted && peek() == QLatin1Char('.')))) {
            ++pos_;
        }
        const QString name = s_.mid(start, pos_ - start);
        if (name.endsWith(QLatin1Char('.')) || name.contains(QLatin1String(".."))) {
            fail(QStringLiteral("malformed name \"%1\"").arg(name));
        }
        return name;
    }
    LayoutSection section()
    {
        LayoutSection sec;
        sec.line = line_;
        expect(QLatin1Char('['));
        sec.name = identifier();
        expect(QLatin1Char(':'));
        sec.className = identifier();
        expect(QLatin1Char(']'));
        expectLineEnd();
        return sec;
    }
    std::pair<QString, SettingValue> setting()
    {
        const QString name = identifier(true);
        expect(QLatin1Char('='));
        SettingValue v = value();
        expectLineEnd();
        return {name, v};
    }
    // Blanks after the opening quote belong to the text. A string must close on its own line,
    // since s_ holds no more; a line break inside it is written \n.
    QString quoted()
    {
        expect(QLatin1Char('"'));
        QString out;
        while (true) {
            if (atEnd()) {
                fail(QStringLiteral("unterminated string"));
            }
            const QChar c = s_.at(pos_++);
            if (c == QLatin1Char('"')) {
                return out;
            }
            if (c == QLatin1Char('\\')) {
                if (atEnd()) {
                    fail(QStringLiteral("unterminated string"));
                }
                const QChar e = s_.at(pos_++);
                if (e == QLatin1Char('"') || e == QLatin1Char('\\')) {
                    out += e;
                } else if (e == QLatin1Char('n')) {
                    out += QLatin1Char('\n');
                } else if (e == QLatin1Char('t')) {
                    out += QLatin1Char('\t');
                } else {
                    fail(QStringLiteral("unknown escape \"\\%1\"").arg(e));
                }
            } else {
                out += c;
            }
        }
    }
    SettingValue value()
    {
        SettingValue v;
        v.line = line_;
        skipBlanks();
        // The first character alone decides the kind; it is only peeked at, because the chosen
        // reader consumes it.
        const QChar c = peek();
        if (c == QLatin1Char('"')) {
            v.kind = SettingValue::String;
            v.text = quoted();
        } else if (c == QLatin1Char('-') || c.isDigit()) {
            v.kind = SettingValue::Integer;
            v.integer = integer();
        } else if (c == QLatin1Char('[')) {
            v.kind = SettingValue::Set;
            v.items = commaList(QLatin1Char(']'), [this] { return identifier(); });
        } else if (c == QLatin1Char('(')) {
            v.kind = SettingValue::List;
            v.items = commaList(QLatin1Char(')'), [this] { return quoted(); });
        } else if (isIdentStart(c)) {
            v.kind = SettingValue::Identifier;
            v.text = identifier();
        } else {
            fail(QStringLiteral("value expected"));
        }
        return v;
    }
    // A minus or a digit, then digits.
    qlonglong integer()
    {
        const qsizetype start = pos_;
        ++pos_;
        while (!atEnd() && peek().isDigit()) {
            ++pos_;
        }
        bool ok = false;
        const qlonglong n = s_.mid(start, pos_ - start).toLongLong(&ok);
        // Catches a lone minus and values outside the 64-bit range. "12px" passes here as 12, and
        // expectLineEnd then rejects "px".
        if (!ok) {
            fail(QStringLiteral("malformed number \"%1\"").arg(s_.mid(start, pos_ - start)));
        }
        return n;
    }
    // An opening bracket, items read by `item` and separated by commas,
    // then `close`; the list may be empty.
    template <typename ReadItem>
    QStringList commaList(QChar close, ReadItem item)
    {
        QStringList items;
        // value() has already seen the opening bracket, so it is skipped unchecked. "[]" bypasses
        // the loop, while "[a, ]" fails because a comma must be followed by another item.
        ++pos_;
        skipBlanks();
        if (peek() != close) {
            while (true) {
                items.append(item());
                skipBlanks();
                if (peek() == QLatin1Char(',')) {
                    ++pos_;
                    continue;
                }
                break;
            }
        }
        expect(close);
        return items;
    }

    // Held by reference: the caller's string must outlive the Parser, as it does for the temporary
    // in LayoutDocument::parse.
    const QString &text_;
    QString source_;
    QString s_;
    qsizetype pos_ = 0;
    int line_ = 0;
};

// Resolves links between components: at once for those already read, after
// the whole layout for those that come later.
class Context : public SettingContext {
public:
    explicit Context(TForm &form) : form_(form) {}

    // `apply` runs either at once or in resolvePending(), so what it captures must stay valid
    // until then. The line is stored so that a late failure can still name the setting.
    void reference(const QString &componentName, int line, std::function<void(TComponent *)> apply) override
    {
        if (TComponent *c = find(componentName)) {
            apply(c);
        } else {
            pending_.push_back({componentName, line, std::move(apply)});
        }
    }
    std::function<void()> handler(const QString &name, int line) override
    {
        // Handlers come from the form, not from a component read later, so a missing one fails at
        // once instead of waiting.
        auto h = form_.eventHandler(name);
        if (!h) {
            throw EReadError(QStringLiteral("Layout line %1: %2 has no handler %3")
                                 .arg(line)
                                 .arg(QLatin1String(form_.className()), name));
        }
        return h;
    }
    void resolvePending()
    {
        for (auto &p : pending_) {
            TComponent *c = find(p.name);
            if (!c) {
                throw EReadError(QStringLiteral("Layout line %1: no component named %2").arg(p.line).arg(p.name));
            }
            p.apply(c);
        }
        pending_.clear();
    }

private:
    TComponent *find(const QString &name) const
    {
        // The window is compared separately and first, so a link may name the form itself, in any
        // case.
        if (name.compare(form_.name(), Qt::CaseInsensitive) == 0) {
            return &form_;
        }
        return form_.findComponent(name);
    }
    struct Pending {
        QString name;
        int line;
        std::function<void(TComponent *)> apply;
    };
    TForm &form_;
    std::vector<Pending> pending_;
};

} // namespace

LayoutDocument LayoutDocument::parse(const QString &text, const QString &sourceName)
{
    return Parser(text, sourceName).run();
}

void LayoutReader::registerClass(const QString &className, Factory factory)
{
    // Registering a name again replaces its earlier factory.
    registry()[className] = std::move(factory);
}


void LayoutReader::readForm(TForm &form)
{
    const QString cls = QLatin1String(form.className());
    // The class name picks the resource, TForm1 giving ":/layouts/TForm1.layout", and also serves
    // as the source name in parse errors.
    QFile file(QStringLiteral(":/layouts/%1.layout").arg(cls));
    if (!file.open(QIODevice::ReadOnly)) {
        throw EResNotFound(QStringLiteral("Resource %1 not found").arg(cls));
    }
    const LayoutDocument doc = LayoutDocument::parse(QString::fromUtf8(file.readAll()), cls);
    apply(form, doc);
}

std::vector<TComponent *> LayoutReader::apply(TForm &form, const LayoutDocument &layout)
{
    // front() requires a non-empty document, which parse() guarantees; a document built by hand
    // must meet this too.
    const LayoutSection &root = layout.sections.front();
    if (root.className != QLatin1String(form.className())) {
        throw EReadError(QStringLiteral("Layout line %1: the window's class is %2, not %3")
                             .arg(root.line)
                             .arg(root.className, QLatin1String(form.className())));
    }
    Context context(form);
    form.beginLoading();
    // Set before anything else is read, because link lookup and the duplicate check below compare
    // against form.name().
    form.setName(root.name);
    for (const auto &[name, value] : root.settings) {
        form.readSetting(name, value, context);
    }
    std::vector<TComponent *> created;
    for (std::size_t i = 1; i < layout.sections.size(); ++i) {
        const LayoutSection &sec = layout.sections[i];
        auto it = registry().find(sec.className);
        if (it == registry().end()) {
            throw EReadError(QStringLiteral("Layout line %1: class %2 not found").arg(sec.line).arg(sec.className));
        }
        if (form.findComponent(sec.name) || sec.name.compare(form.name(), Qt::CaseInsensitive) == 0) {
            throw EReadError(QStringLiteral("Layout line %1: a component named %2 already exists").arg(sec.line).arg(sec.name));
        }
        TComponent *component = it->second(&form);
        // Loading begins before the settings because setters such as
        // TDBNavigator::setVisibleButtons put off their layout work while isLoading(). This
        // function does not itself call loaded().
        component->beginLoading();
        component->setName(sec.name);
        form.fillReference(sec.name, component);
        created.push_back(component);
        for (const auto &[name, value] : sec.settings) {
            component->readSetting(name, value, context);
        }
    }
    // All components exist by now, so a link name still not found is an error.
    context.resolvePending();
    return created;
}
