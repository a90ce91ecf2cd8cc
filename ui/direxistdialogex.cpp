#include "direxistdialogex.h"

#include "dialogframe.h"
#include "ui_direxistdialogex.h"

direxistdialogex::direxistdialogex(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::direxistdialoguex)
{
    m_ui->setupUi(this);
    DialogFrame::setUp(this, QSize(400, 292));
}

direxistdialogex::~direxistdialogex() = default;
