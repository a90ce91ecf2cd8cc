#include "processexistdialogex.h"

#include "dialogframe.h"
#include "ui_processexistdialogex.h"

processexistdialogex::processexistdialogex(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::processexistdialogue)
{
    m_ui->setupUi(this);
    DialogFrame::setUp(this, QSize(400, 272));
}

processexistdialogex::~processexistdialogex() = default;
