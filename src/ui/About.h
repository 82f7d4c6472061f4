// The About box: the logo, what the program is, who made it and a link to their page.
#pragma once

#include <QDialog>

class PictureBox;
class TCyPanel;
class TcyBitBtn;
class TcyLabel;

// The makers' web page: the link's text and where it leads. Change it here only.
inline const QString MakerAddress = QStringLiteral("https://vistrel.example.org/");

class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

public slots:
    void lbl1Click();
    void lbl1MouseEnter();
    void lbl1MouseLeave();

private:
    TCyPanel* cypnl1;
    PictureBox* img;
    TcyLabel* lbl2;
    TcyLabel* lbl3;
    TcyLabel* lbl1;
    TCyPanel* cypnl2;
    TcyBitBtn* btn1;
};
