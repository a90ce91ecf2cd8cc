#pragma once

#include <QDialog>
#include <QScopedPointer>
#include <QString>

namespace Ui {
class ExitDialog;
}

// Asks whether to quit the installer. The grey button on the right accepts.
// Dragging an empty area moves the dialog.
class ExitDialog : public QDialog
{
    Q_OBJECT
public:
    // displayName is the product the question names.
    explicit ExitDialog(const QString &displayName, QWidget *parent = nullptr);
    ~ExitDialog() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QScopedPointer<Ui::ExitDialog> m_ui;
};
