#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <vector>

// Answers modal message boxes while a test runs code that shows them:
// polls for the active modal widget every 10 ms, records what it showed,
// then presses the chosen button (by its text; the default button when
// none is given).
class ModalAnswerer : public QObject {
public:
    struct Seen {
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
        QStringList buttons;
    };

    explicit ModalAnswerer(QString buttonText = {});
    ~ModalAnswerer() override;

    const std::vector<Seen> &seen() const { return seen_; }
    QStringList captions() const;
    QStringList texts() const;

private:
    void poll();

    QString buttonText_;
    QTimer timer_;
    std::vector<Seen> seen_;
};
