#pragma once

#include <QDialog>
#include <QScopedPointer>

namespace Ui {
class ExitDialog;
}

// Asks whether to quit the installer. The grey button on the right accepts.
// Dragging an empty area moves the dialog.
class ExitDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ExitDialog(QWidget *parent = nullptr);
    ~ExitDialog() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QScopedPointer<Ui::ExitDialog> m_ui;
};
