// The form layer: Windows-1252 text, message dialogs, the error display,
// the modal window, the timer.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTest>
#include <QTimer>

#include "couche.h"
#include "texte_lignes.h"

namespace qv::ui {
namespace {

// Runs `inspecter` on the modal dialog once it is up.
template <class F>
void quand_modal(F inspecter) {
    // The zero timer fires from the event loop that the modal call starts, so this must be called
    // before the blocking call. What inspecter captures by reference has to live until that call
    // returns.
    QTimer::singleShot(0, [inspecter] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        inspecter(w);
    });
}

TEST(Couche, TexteWindows1252) {
    // Byte 0x80 is the euro sign in Windows-1252, whereas Latin-1 has a control character there.
    EXPECT_EQ(depuis_1252("\x80 \xE9t\xE9"), QString::fromUtf8("€ été"));
    EXPECT_EQ(vers_1252(QString::fromUtf8("œuvre à Noël")), "\x9Cuvre \xE0 No\xEBl");
#ifndef _WIN32
    // Every byte reads as Qt's codec reads it (it needs ICU, which Qt for
    // Windows is built without).
    std::string octets;
    for (int b = 0; b < 256; ++b) octets += static_cast<char>(b);
    QStringDecoder codec("windows-1252", QStringConverter::Flag::Stateless);
    EXPECT_EQ(depuis_1252(octets), QString(codec(QByteArray::fromStdString(octets))));
#endif
    for (const char* texte : {"abc", "été", "€", "Œ"}) {
        EXPECT_TRUE(representable_1252(QString::fromUtf8(texte))) << texte;
    }
    // The last text is U+0081, spelled as its two UTF-8 bytes: a control character counts as not
    // representable, even below 0x100.
    for (const char* texte : {"ā", "日本", "😀", "\xC2\x81"}) {
        EXPECT_FALSE(representable_1252(QString::fromUtf8(texte))) << texte;
    }
}

TEST(Couche, TexteDeLErreur) {
    struct Cas {
        const char* message;
        const char* affiche;
    };
    // A full stop is added after a letter, but not after a stop, an exclamation mark or a closing
    // bracket, and an empty message stays empty. The last case shows that what() is taken as
    // Windows-1252.
    for (const Cas& c : {Cas{"Disque plein", "Disque plein."}, Cas{"fin.", "fin."},
                         Cas{"quoi !", "quoi !"}, Cas{"(x)", "(x)"}, Cas{"", ""},
                         Cas{"Acc\xE8s au fichier refus\xE9", "Accès au fichier refusé."}}) {
        EXPECT_EQ(texte_erreur(std::runtime_error(c.message)), QString::fromUtf8(c.affiche));
    }
}

TEST(Couche, GardeMontreLErreurEtContinue) {
    std::vector<QString> vus;
    definir_titre_application("Quorvane");
    installer_repondeur([&](const QString& titre, const QString& texte, int type, int) {
        vus.push_back(titre + "|" + texte + "|" + QString::number(type));
        return 1;
    });
    garde([] { throw std::runtime_error("Erreur E/S 32"); });
    garde([] { throw 42; });
    garde([] { throw std::bad_alloc(); });
    installer_repondeur({});
    ASSERT_EQ(vus.size(), 3u);
    EXPECT_EQ(vus[0], "Quorvane|Erreur E/S 32.|-1");
    EXPECT_EQ(vus[1], "Quorvane|Exception inconnue.|-1");
    EXPECT_EQ(vus[2], QString::fromUtf8("Quorvane|Mémoire insuffisante.|-1"));
}

TEST(Couche, DialogueDeMessage) {
    struct Cas {
        TypeMessage type;
        int boutons;
        const char* titre;
        int touche;  // pressed, or 0 to close the box
        int resultat;
    };
    // Escape and closing the box both give 2 when there is an Annuler button. With OK alone there
    // is nothing to cancel, so Escape gives 1.
    for (const Cas& c :
         {Cas{TypeMessage::Information, mbOK, "Information", Qt::Key_Return, 1},
          Cas{TypeMessage::Confirmation, mbOK | mbAnnuler, "Confirmation", Qt::Key_Return, 1},
          Cas{TypeMessage::Confirmation, mbOK | mbAnnuler, "Confirmation", Qt::Key_Escape, 2},
          Cas{TypeMessage::Confirmation, mbOK | mbAnnuler, "Confirmation", 0, 2},
          Cas{TypeMessage::Erreur, mbOK, "Erreur", Qt::Key_Escape, 1}}) {
        // Filled while the box is open and compared after it has closed, when its widgets can no
        // longer be relied on.
        QString titre, texte, copie;
        QStringList boutons;
        quand_modal([&](QWidget* w) {
            titre = w->windowTitle();
            texte = w->findChild<QLabel*>("texte")->text();
            // Emptied first, so that text left by the previous case cannot pass for a successful
            // copy.
            QApplication::clipboard()->clear();
            QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
            copie = QApplication::clipboard()->text();
            EXPECT_EQ(w->findChild<QLabel*>("texte")->textFormat(), Qt::PlainText);
            for (auto* b : w->findChildren<QPushButton*>()) {
                // The star marks the default button, the one Return presses, so one list checks
                // captions, order and default together.
                boutons << b->text() + (b->isDefault() ? "*" : "");
            }
            if (c.touche) {
                QTest::keyClick(w, static_cast<Qt::Key>(c.touche));
            } else {
                w->close();
            }
        });
        // The tags must appear as typed, which is why the label has to be plain text, and the lone
        // carriage return must become a line break.
        const int r = message_dialogue("<b>un</b>\rdeux", c.type, c.boutons);
        EXPECT_EQ(r, c.resultat) << c.titre << " " << c.touche;
        EXPECT_EQ(titre, c.titre);
        EXPECT_EQ(texte, "<b>un</b>\ndeux");
        // Copied with the system's line ends.
#ifdef _WIN32
        EXPECT_EQ(copie, "<b>un</b>\r\ndeux");
#else
        EXPECT_EQ(copie, "<b>un</b>\ndeux");
#endif
        const QStringList attendus =
            c.boutons == mbOK ? QStringList{"OK*"} : QStringList{"OK*", "Annuler"};
        EXPECT_EQ(boutons, attendus);
    }
}

TEST(Couche, TexteTropHautDefileEtOKResteAccessible) {
    QString long_texte;
    for (int i = 0; i < 2000; ++i) long_texte += "ligne " + QString::number(i) + "\r";
    // Set inside the callback, so the test fails if the checks on the open box did not run.
    bool vu = false;
    quand_modal([&](QWidget* w) {
        // The available geometry leaves out task bars and the like, so a box within that height
        // can show its OK button.
        const QRect ecran = w->screen()->availableGeometry();
        EXPECT_LE(w->height(), ecran.height());
        auto* ok = w->findChild<QPushButton*>("OK");
        EXPECT_TRUE(ok->isVisible());
        EXPECT_TRUE(w->findChild<QAbstractScrollArea*>()->verticalScrollBar()->isVisible());
        vu = true;
        // Ends the modal loop; message_dialogue would not return otherwise.
        ok->click();
    });
    EXPECT_EQ(message_dialogue(long_texte, TypeMessage::Information, mbOK), 1);
    EXPECT_TRUE(vu);
}

TEST(Couche, LignesDuTexteLong) {
    // Every kind of line end, the last one missing or not; the Unicode text
    // and its Windows-1252 bytes read alike.
    struct Cas {
        const char* texte;
        QStringList lignes;
        const char* copie;
    };
    // A final line end closes its line without opening another: "un\rdeux\r" has two lines, while
    // a doubled end adds one empty line. A CR LF pair counts as one end, and an empty text still
    // has one empty line.
    for (const Cas& c : {Cas{"un\rdeux\r", {"un", "deux"}, "un\ndeux\n"},
                         Cas{"un\ndeux", {"un", "deux"}, "un\ndeux"},
                         Cas{"un\r\ndeux\r\n\r\n", {"un", "deux", ""}, "un\ndeux\n\n"},
                         Cas{"\xE9t\xE9\r\r", {"été", ""}, "été\n\n"}, Cas{"", {""}, ""}}) {
        const std::string octets = c.texte;
        const QString unicode = depuis_1252(octets);
        TexteLignes depuis_unicode(unicode);
        TexteLignes depuis_octets(octets);
        // Both constructors go through the same checks, so the byte form cannot differ from the
        // Unicode one.
        for (TexteLignes* vue : {&depuis_unicode, &depuis_octets}) {
            QStringList lignes;
            for (qsizetype i = 0; i < vue->nb_lignes(); ++i) lignes << vue->ligne(i);
            EXPECT_EQ(lignes, c.lignes) << c.texte;
            QString copie = vue->a_copier();
            // Copied text may carry the system's line ends; bringing them to one form lets the
            // same expectation serve everywhere.
            copie.replace("\r\n", "\n");
            EXPECT_EQ(copie, QString::fromUtf8(c.copie)) << c.texte;
        }
    }
}

TEST(Couche, MessageDeCentSoixanteCinqMilleLignes) {
    // As many reminders as a million memos give: the box shows at once,
    // scrolls to the end and closes; the text is whole and copies whole,
    // given in Unicode or, as the reminders are, in Windows-1252.
    for (const bool en_1252 : {false, true}) {
        constexpr int n = 165000;
        auto ligne = [](int i) {
            return QString::fromUtf8("Mémo %1 a expiré depuis 14/07/2019").arg(i);
        };
        QString texte;
        for (int i = 0; i < n; ++i) texte += ligne(i) + '\r';
        QString attendu = texte;
        attendu.replace('\r', '\n');
#ifdef Q_OS_WIN
        attendu.replace("\n", "\r\n");
#endif
        bool vu = false;
        quand_modal([&](QWidget* w) {
            vu = true;
            auto* vue = w->findChild<TexteLignes*>("texte");
            auto* ok = w->findChild<QPushButton*>("OK");
            ASSERT_NE(vue, nullptr);
            EXPECT_EQ(w->windowTitle(), "Information");
            EXPECT_LE(w->height(), w->screen()->availableGeometry().height());
            EXPECT_TRUE(ok->isVisible());
            EXPECT_TRUE(vue->verticalScrollBar()->isVisible());
            EXPECT_EQ(vue->nb_lignes(), n);
            EXPECT_EQ(vue->ligne(0), ligne(0));
            EXPECT_EQ(vue->ligne(n - 1), ligne(n - 1));

            // The last line can be scrolled to, and shows at the bottom.
            QTest::keyClick(vue, Qt::Key_End);
            vue->viewport()->repaint();
            const QPoint bas(1, vue->viewport()->height() - 2);
            EXPECT_EQ(vue->ligne_de(vue->position_en(bas)), n - 1);
            const int fin = vue->verticalScrollBar()->value();
            QTest::keyClick(vue, Qt::Key_PageUp);
            vue->viewport()->repaint();
            EXPECT_LT(vue->verticalScrollBar()->value(), fin);

            // Ctrl+C copies all of it, whichever control has the focus...
            QApplication::clipboard()->clear();
            ok->setFocus();
            QTest::keyClick(ok, Qt::Key_C, Qt::ControlModifier);
            EXPECT_TRUE(QApplication::clipboard()->text() == attendu);
            // ...or the selection, made with the mouse.
            QTest::keyClick(vue, Qt::Key_Home);
            const int h = vue->hauteur_ligne();
            QTest::mousePress(vue->viewport(), Qt::LeftButton, {}, QPoint(0, h / 2));
            QTest::mouseMove(vue->viewport(), QPoint(0, h + h / 2));
            QTest::mouseRelease(vue->viewport(), Qt::LeftButton, {}, QPoint(0, h + h / 2));
            QTest::keyClick(vue, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(QApplication::clipboard()->text(), attendu.left(attendu.indexOf('\n') + 1));

            // A screen reader finds the text, line by line.
            QAccessibleInterface* acces = QAccessible::queryAccessibleInterface(vue);
            ASSERT_NE(acces, nullptr);
            ASSERT_NE(acces->textInterface(), nullptr);
            EXPECT_EQ(acces->textInterface()->characterCount(), texte.size());
            int debut = 0, fin_ligne = 0;
            EXPECT_EQ(
                acces->textInterface()->textAtOffset(static_cast<int>(texte.size()) - 3,
                                                     QAccessible::LineBoundary, &debut, &fin_ligne),
                ligne(n - 1) + '\n');
            EXPECT_EQ(fin_ligne, texte.size());
            EXPECT_FALSE(acces->text(QAccessible::Name).isEmpty());
            ok->click();
        });
        const std::string octets = vers_1252(texte);
        EXPECT_EQ(en_1252 ? message_dialogue_1252(octets, TypeMessage::Information, mbOK)
                          : message_dialogue(texte, TypeMessage::Information, mbOK),
                  1);
        EXPECT_TRUE(vu);
    }
}

TEST(Couche, AffichageModal) {
    Fenetre f;
    auto* b = new QPushButton("Valider", &f);
    QObject::connect(b, &QPushButton::clicked, [&] { f.definir_resultat_modal(mrOK); });
    // Queued before the modal call, since nothing after that call runs until the window has
    // closed.
    QTimer::singleShot(0, [&] { b->click(); });
    EXPECT_EQ(f.afficher_modal(), mrOK);
    EXPECT_FALSE(f.isVisible());
    // Closing without choosing gives mrAnnuler, which also shows that the mrOK of the first
    // showing is not kept.
    QTimer::singleShot(0, [&] { f.close(); });
    EXPECT_EQ(f.afficher_modal(), mrAnnuler);

    f.show();
    try {
        f.afficher_modal();
        // Reached only if nothing was thrown. FAIL returns from the test without throwing, so the
        // catch below does not hide it.
        FAIL();
    } catch (const ErreurOperation& e) {
        EXPECT_EQ(depuis_1252(e.what()), "Impossible de rendre modale une fenêtre visible");
    }
    // The refusal must leave the window as it was, still shown.
    EXPECT_TRUE(f.isVisible());
}

TEST(Couche, FocusRefuse) {
    QWidget w;
    auto* e = new QLineEdit(&w);
    w.show();
    e->setEnabled(false);
    EXPECT_THROW(focaliser(e), ErreurOperation);
    e->setEnabled(true);
    // Enabled again but hidden, so this second refusal can come only from visibility.
    e->hide();
    try {
        focaliser(e);
        FAIL();
    } catch (const ErreurOperation& err) {
        EXPECT_EQ(depuis_1252(err.what()),
                  "Impossible de focaliser une fenêtre désactivée ou invisible");
    }
}

TEST(Couche, MinuterieArreteeAZero) {
    Minuterie m;
    int fois = 0;
    m.OnTimer = [&] {
        ++fois;
        // The timer is stopped from within its own handler, the case where a further tick could
        // already be on its way.
        m.definir_Interval(0);
    };
    m.definir_Interval(10);
    EXPECT_EQ(m.Interval(), 10);
    // A loaded machine may be late: wait for the first tick, then for a second that must not come.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fois > 0; }, 5000));
    // Ten times the interval of 10 ms, enough for a timer still running to tick again.
    QTest::qWait(100);
    EXPECT_EQ(fois, 1);
    EXPECT_EQ(m.Interval(), 0);
}

}  // namespace
}  // namespace qv::ui
