// The entry dialog: the description, the expiry date as regional settings
// write it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "U_saisie.h"
#include "banc.h"
#include "cas_reglages.h"
#include "dates.h"
#include "demarrage.h"
#include "programme.h"
#include "reglages.h"
#include "texte_date.h"

#ifdef _WIN32
#include <cstring>
#include <string>

#include "regional_win32.h"
#endif

namespace qv::test {
namespace {

using ui::TFRM_saisie;

// Sets LC_ALL (or clears it) and reads the regional settings again.
void locale(const char* nom) {
    // Null clears the variable rather than setting it empty, so LC_TIME and LANG then decide the
    // locale.
    if (nom) {
        qputenv("LC_ALL", nom);
    } else {
        qunsetenv("LC_ALL");
    }
    // Must come after the variable has changed: the settings stay as last read until this call, so
    // without it the dialog would go on using the previous locale's format and separator.
    ui::relire_reglages_date();
}

// Types `texte` character by character, as a keyboard would.
void taper(QWidget* w, const QString& texte) {
    // The key code is Qt::Key_unknown, so the field has only the event's text to go by; this lets
    // characters with no key of their own, such as 日, be typed. sendEvent delivers at once, so the
    // field has handled every character when this returns. The loop goes by UTF-16 unit: a
    // character outside the basic plane would arrive as two halves.
    for (QChar c : texte) {
        QKeyEvent appui(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &appui);
        QKeyEvent relache(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &relache);
    }
}

class Saisie : public BancApp {
  protected:
    void TearDown() override {
        // Tests such as SansDateToujours1erJanvier2001 end on another locale. Going back to French
        // here keeps the day/month dates typed by the next test readable.
        locale("fr_FR.UTF-8");
        BancApp::TearDown();
    }
    // Shows the dialog modally and runs `pendant` inside its loop.
    template <class F>
    int montrer(F pendant) {
        // afficher_modal blocks until the dialog is done, so the callback is queued first and runs
        // once the modal loop turns. Callbacks may capture the test's locals by reference, since
        // the test is still waiting in montrer when they run.
        QTimer::singleShot(0, [this, pendant] {
            EXPECT_TRUE(saisie.isVisible());
            pendant();
            // A callback that leaves the dialog open, for instance after a refused date, would
            // block afficher_modal for good. Closing it ends the loop with mrAnnuler. If the
            // callback has already ended the modal run, nothing is closed and its own result
            // stands.
            if (saisie.isVisible() && saisie.en_modal()) saisie.close();
        });
        return saisie.afficher_modal();
    }
    TFRM_saisie saisie;
};

TEST_F(Saisie, ValiderSuitLaDescription) {
    EXPECT_FALSE(saisie.BT_valider->isEnabled());
    EXPECT_TRUE(saisie.EDT_date_expiration->isEnabled());
    // The description is not trimmed: a lone space counts as text and enables the button, and only
    // the empty string disables it.
    for (auto [texte, actif] : {std::pair{"x", true}, {" ", true}, {"", false}, {"  a", true}}) {
        saisie.EDT_libelle->setText(texte);
        EXPECT_EQ(saisie.BT_valider->isEnabled(), actif) << '"' << texte << '"';
    }
    saisie.EDT_libelle->clear();
    montrer([&] {
        // The same rule through the keyboard instead of setText. After " b", the first backspace
        // leaves a space, still enough to validate; the second empties the field and disables the
        // button.
        QTest::keyClicks(saisie.EDT_libelle, " b");
        EXPECT_TRUE(saisie.BT_valider->isEnabled());
        QTest::keyClick(saisie.EDT_libelle, Qt::Key_Backspace);
        QTest::keyClick(saisie.EDT_libelle, Qt::Key_Backspace);
        EXPECT_FALSE(saisie.BT_valider->isEnabled());
    });
}

// The box changes only whether the date field is enabled. The text stays in place, so ticking the
// box again gives back the date typed before.
TEST_F(Saisie, LaCaseActiveLaDateSansLEffacer) {
    saisie.EDT_date_expiration->setText("05/03/2025");
    saisie.CKB_date->setChecked(false);
    EXPECT_FALSE(saisie.EDT_date_expiration->isEnabled());
    EXPECT_EQ(saisie.EDT_date_expiration->text(), "05/03/2025");
    saisie.CKB_date->setChecked(true);
    EXPECT_TRUE(saisie.EDT_date_expiration->isEnabled());
    EXPECT_EQ(saisie.EDT_date_expiration->text(), "05/03/2025");
    // A field disabled behind the box's back stays so: setting the box to
    // the value it has raises nothing.
    saisie.EDT_date_expiration->setEnabled(false);
    saisie.CKB_date->setChecked(true);
    EXPECT_FALSE(saisie.EDT_date_expiration->isEnabled());
}

TEST_F(Saisie, SansDateToujours1erJanvier2001) {
    for (const char* nom : {"fr_FR.UTF-8", "sv_SE.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
        locale(nom);
        saisie.EDT_libelle->setText("x");
        // This text would be refused if it were read. Being accepted without a message shows that
        // the field is ignored while the box is unticked, whatever the locale.
        saisie.EDT_date_expiration->setText("n'importe quoi");
        saisie.CKB_date->setChecked(false);
        EXPECT_EQ(montrer([&] { saisie.BT_valider->click(); }), ui::mrOK) << nom;
        // Dates are day counts in which 1 January 2000 is 36526; adding the 366 days of that leap
        // year gives 36892 for 1 January 2001.
        EXPECT_EQ(saisie.date_saisie, 36892.0) << nom;
        EXPECT_FALSE(saisie.CKB_date->isChecked());
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(Saisie, DateValide) {
    saisie.EDT_libelle->setText("x");
    // Spaces around the numbers are accepted and the year may be left out: under the French order
    // this is day 5, month 3, and 2024 is the year expected.
    saisie.EDT_date_expiration->setText(" 5 / 3 ");
    EXPECT_EQ(montrer([&] { saisie.BT_valider->click(); }), ui::mrOK);
    EXPECT_EQ(saisie.date_saisie, *depuis_civile(2024, 3, 5));
}

TEST_F(Saisie, DateInvalideGardeLeDialogue) {
    saisie.EDT_libelle->setText("x");
    saisie.EDT_date_expiration->setText("01/01/2020");
    // A first accepted entry gives date_saisie a known value, so that the loop can show a refusal
    // leaves it alone.
    ASSERT_EQ(montrer([&] { saisie.BT_valider->click(); }), ui::mrOK);
    const double avant = saisie.date_saisie;
    // A day that does not exist, an empty field, and a real date written with dots where the
    // French settings use a slash.
    for (const char* texte : {"31/02/2024", "", "05.03.2025"}) {
        saisie.EDT_date_expiration->setText(texte);
        messages.clear();
        bool ouvert = false;
        const int r = montrer([&] {
            // The focus starts on the description, so finding it on the date field after the click
            // proves that the refusal moved it there, with the wrong text selected ready to be
            // retyped.
            saisie.EDT_libelle->setFocus();
            saisie.BT_valider->click();
            // Noted inside the callback, because montrer closes the dialog as soon as the callback
            // returns and it would be too late to look afterwards.
            ouvert = saisie.isVisible();
            EXPECT_EQ(QApplication::focusWidget(), saisie.EDT_date_expiration);
            EXPECT_EQ(saisie.EDT_date_expiration->selectedText(), texte);
            EXPECT_EQ(saisie.resultat_modal(), ui::mrAucun);
        });
        EXPECT_TRUE(ouvert) << texte;
        EXPECT_EQ(r, ui::mrAnnuler);  // closed afterwards by the test
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].texte, "Veuillez saisir une date valide");
        EXPECT_EQ(messages[0].titre, "Erreur");
        EXPECT_EQ(messages[0].boutons, ui::mbOK);
        EXPECT_EQ(saisie.date_saisie, avant);
        EXPECT_EQ(saisie.EDT_date_expiration->text(), texte);
    }
}

TEST_F(Saisie, AnnulerFermerEtEchap) {
    saisie.EDT_libelle->setText("x");
    saisie.EDT_date_expiration->setText("07/07/2027");
    ASSERT_EQ(montrer([&] { saisie.BT_valider->click(); }), ui::mrOK);
    const double valide = saisie.date_saisie;
    // Another valid date is left in the field while the dialog is cancelled or closed; date_saisie
    // must still hold 07/07/2027 at the end, since only an accepted entry writes it.
    saisie.EDT_date_expiration->setText("08/08/2028");
    EXPECT_EQ(montrer([&] { saisie.BT_annuler->click(); }), ui::mrAnnuler);
    EXPECT_EQ(montrer([&] { saisie.close(); }), ui::mrAnnuler);
    bool encore = false;
    // Escape and Enter pressed in a text field neither cancel nor validate. The description and
    // date are both valid here, so a default button reacting to Enter would have closed the dialog
    // with mrOK. The mrAnnuler result comes from montrer closing it.
    EXPECT_EQ(montrer([&] {
                  QTest::keyClick(saisie.EDT_libelle, Qt::Key_Escape);
                  QTest::keyClick(saisie.EDT_libelle, Qt::Key_Return);
                  QTest::keyClick(saisie.EDT_date_expiration, Qt::Key_Enter);
                  encore = saisie.isVisible() && saisie.resultat_modal() == ui::mrAucun;
              }),
              ui::mrAnnuler);
    EXPECT_TRUE(encore);
    EXPECT_EQ(saisie.date_saisie, valide);
}

TEST_F(Saisie, EntreeEtEspacePressentLeBoutonFocalise) {
    saisie.EDT_libelle->setText("x");
    saisie.EDT_date_expiration->setText("1/1/2030");
    EXPECT_EQ(montrer([&] {
                  saisie.BT_valider->setFocus();
                  QTest::keyClick(saisie.BT_valider, Qt::Key_Return);
              }),
              ui::mrOK);
    EXPECT_EQ(montrer([&] {
                  saisie.BT_annuler->setFocus();
                  QTest::keyClick(saisie.BT_annuler, Qt::Key_Space);
              }),
              ui::mrAnnuler);
}

TEST_F(Saisie, DescriptionLimiteeA50CaracteresWindows1252) {
    montrer([&] {
        saisie.EDT_libelle->setFocus();
        // Of the sixty characters typed, the field keeps the first fifty.
        QTest::keyClicks(saisie.EDT_libelle, QString(60, QChar('a')));
        EXPECT_EQ(saisie.EDT_libelle->text().size(), 50);
        saisie.EDT_libelle->clear();
        // Each key is judged alone: 日 has no place in Windows-1252 and is dropped, while the x
        // typed after it goes in. The euro sign and accented letters belong to that set.
        taper(saisie.EDT_libelle, QString::fromUtf8("Été €5 日x"));
        EXPECT_EQ(saisie.EDT_libelle->text(), QString::fromUtf8("Été €5 x"));
        QApplication::clipboard()->setText(QString::fromUtf8("ā"));
        saisie.EDT_libelle->paste();
        EXPECT_EQ(saisie.EDT_libelle->text(), QString::fromUtf8("Été €5 x"));
        QApplication::clipboard()->setText(QString::fromUtf8("œ"));
        saisie.EDT_libelle->paste();
        EXPECT_EQ(saisie.EDT_libelle->text(), QString::fromUtf8("Été €5 xœ"));
    });
}

TEST_F(Saisie, LeFiltreNeJugeQueCeQuiEstTapeOuColle) {
    int bips = 0;
    // The beep handler holds a reference to the local counter, so it has to be removed before the
    // test returns, as the last line does.
    ui::installer_bip([&] { ++bips; });
    QLineEdit* e = saisie.EDT_libelle;
    const auto coller = [e](const char* texte) {
        return [e, texte] {
            QApplication::clipboard()->setText(QString::fromUtf8(texte));
            e->paste();
        };
    };
    const auto taper_ici = [e](const char* texte) {
        // The field pointer and the text are captured by value because the returned function runs
        // later, from the table, once this call is over.
        return [e, texte] { taper(e, QString::fromUtf8(texte)); };
    };
    struct Cas {
        const char* nom;
        const char* depart;
        std::function<void()> geste;
        const char* attendu;
        int bips;
    };
    // U+0081, U+008D, U+008F, U+0090 and U+009D match bytes to which Windows-1252 gives no
    // character. They may already stand in the text and must survive an edit beside them, but
    // cannot be pasted in. A refused paste is refused whole: "xā" does not even leave its x, and
    // beeps once.
    const std::vector<Cas> cas = {
        {"tape hors 1252 pres d'un octet sans caractere", "a\u0081b", taper_ici("日"), "a\u0081b",
         1},
        {"tape dans 1252 pres d'un octet sans caractere", "a\u009Db", taper_ici("é€"), "a\u009Dbé€",
         0},
        {"colle dans 1252 pres d'un octet sans caractere", "a\u008Fb", coller("ok œ"),
         "a\u008Fbok œ", 0},
        {"colle hors 1252 pres d'un octet sans caractere", "\u0090", coller("xā"), "\u0090", 1},
        {"colle un octet sans caractere", "ab", coller("\u008D"), "ab", 1},
        {"colle une tabulation", "ab", coller("x\ty"), "ab", 1},
        {"colle un saut de ligne", "ab", coller("x\ny"), "ab", 1},
        {"colle un retour chariot", "ab", coller("x\r"), "ab", 1},
        {"colle un controle", "ab", coller("\x01"), "ab", 1},
        {"colle DEL", "ab", coller("\x7F"), "ab", 1},
        {"tape DEL", "ab", taper_ici("\x7F"), "ab", 0},
        {"methode de saisie hors 1252", "a\u0081",
         [e] {
             // An input method commits its text without any key press, so it reaches the field by
             // another way than taper and needs its own case.
             QInputMethodEvent m;
             m.setCommitString(QString::fromUtf8("日"));
             QApplication::sendEvent(e, &m);
         },
         "a\u0081", 1},
        {"tabulation deja dans le memo", "a\tb", taper_ici("c"), "a\tbc", 0},
        {"octet retire puis remis par Annuler la frappe", "a\u0081b",
         [e] {
             // Position 2 is just after U+0081, so the backspace removes that one. Undo must put
             // it back without the filter objecting; then, at the end of the text, 日 is refused
             // with the only beep and x is accepted.
             e->setCursorPosition(2);
             QTest::keyClick(e, Qt::Key_Backspace);
             EXPECT_EQ(e->text(), "ab");
             e->undo();
             e->end(false);
             taper(e, QString::fromUtf8("日x"));
         },
         "a\u0081bx", 1},
    };
    montrer([&] {
        e->setFocus();
        for (const Cas& c : cas) {
            // setText is not judged, which is how characters the filter would refuse get in. It
            // also leaves the cursor at the end, where the gesture then adds its text.
            e->setText(QString::fromUtf8(c.depart));
            // Reset after setText, so that only beeps caused by the gesture are counted.
            bips = 0;
            c.geste();
            EXPECT_EQ(e->text(), QString::fromUtf8(c.attendu)) << c.nom;
            EXPECT_EQ(bips, c.bips) << c.nom;
        }
    });
    ui::installer_bip({});
}

// Two-digit years come from a German locale, chosen by the environment
// outside Windows.
#ifndef _WIN32
TEST_F(Saisie, DatePresenteeGardeSaValeur) {
    locale("de_DE.UTF-8");  // two-digit years
    const double d1900 = *depuis_civile(1900, 1, 1);
    saisie.EDT_libelle->setText("x");
    saisie.EDT_date_expiration->setText("01.01.00");
    // Pairs the text shown with the date it stands for. With two-digit years "01.01.00" could not
    // say 1900 by itself; as long as the text is unchanged, the paired value is returned.
    saisie.date_presentee = {{"01.01.00", d1900}};
    ASSERT_EQ(montrer([&] { saisie.BT_valider->click(); }), ui::mrOK);
    EXPECT_EQ(saisie.date_saisie, d1900);
    // The text no longer matches the pair, so it is read afresh and the year 00 becomes 2000.
    saisie.EDT_date_expiration->setText("02.01.00");
    ASSERT_EQ(montrer([&] { saisie.BT_valider->click(); }), ui::mrOK);
    EXPECT_EQ(saisie.date_saisie, *depuis_civile(2000, 1, 2));
}
#endif

TEST_F(Saisie, DispositionEtOrdreDeTabulation) {
    EXPECT_EQ(saisie.windowTitle(), "Saisie");
    EXPECT_EQ(saisie.EDT_libelle->maxLength(), 50);
    EXPECT_EQ(saisie.date_saisie, 0.0);
    EXPECT_FALSE(saisie.isVisible());
    EXPECT_TRUE(saisie.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(saisie.windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(ordre_de_tabulation(saisie.EDT_libelle, 5),
              (QStringList{"EDT_libelle", "EDT_date_expiration", "CKB_date", "BT_valider",
                           "BT_annuler"}));
}

// On Windows the settings are the system's regional settings, not the
// environment's locale.
#ifndef _WIN32
TEST(Reglages, SuiventLaLocale) {
    // A null pointer means that the variable is unset for that case.
    struct Cas {
        const char* lc_all;
        const char* lc_time;
        const char* lang;
        const char* format;
        char sep;
    };
    // The slash in the format only marks where a separator goes; the real one is kept apart, so
    // Dutch has dd/MM/yyyy with '-'. LC_TIME wins over LANG, and C, POSIX or no locale at all give
    // the French settings.
    for (const Cas& c : {Cas{"fr_FR.UTF-8", nullptr, nullptr, "dd/MM/yyyy", '/'},
                         Cas{"nl_NL.UTF-8", nullptr, nullptr, "dd/MM/yyyy", '-'},
                         Cas{"de_DE.UTF-8", nullptr, nullptr, "dd/MM/yy", '.'},
                         Cas{"en_US.UTF-8", nullptr, nullptr, "M/d/yy", '/'},
                         Cas{"sv_SE.UTF-8", nullptr, nullptr, "yyyy/MM/dd", '-'},
                         Cas{"C", nullptr, nullptr, "dd/MM/yyyy", '/'},
                         Cas{nullptr, nullptr, nullptr, "dd/MM/yyyy", '/'},
                         Cas{"POSIX", nullptr, nullptr, "dd/MM/yyyy", '/'},
                         Cas{nullptr, "en_US.UTF-8", "fr_FR.UTF-8", "M/d/yy", '/'},
                         Cas{nullptr, nullptr, "de_DE.UTF-8", "dd/MM/yy", '.'}}) {
        for (auto [variable, valeur] :
             {std::pair{"LC_ALL", c.lc_all}, {"LC_TIME", c.lc_time}, {"LANG", c.lang}}) {
            if (valeur) {
                ::setenv(variable, valeur, 1);
            } else {
                ::unsetenv(variable);
            }
        }
        ui::relire_reglages_date();
        EXPECT_EQ(ui::reglages_date().format_court, c.format) << (c.lc_all ? c.lc_all : "-");
        EXPECT_EQ(ui::reglages_date().separateur, c.sep) << (c.lc_all ? c.lc_all : "-");
    }
    ::unsetenv("LC_TIME");
    ::unsetenv("LANG");
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    // This test has no fixture to restore the locale, so it puts French back itself for the tests
    // that follow.
    ui::relire_reglages_date();
}

#endif

#ifdef _WIN32
// The system's short date format and date separator, given by the test for
// as long as it lives: the system keeps answering a running process with
// what it read first.
class ReglagesWindows {
  public:
    ReglagesWindows(std::string format, std::string separateur)
        : avant_(plateforme::lecture_locale()) {
        changer(std::move(format), std::move(separateur));
        // Follows the system call's contract: a size of 0 asks for the length needed, terminator
        // included, so "dd/MM/yyyy" answers 11; a shorter buffer fails with 0 and an error code.
        plateforme::lecture_locale() = [this](LCID, LCTYPE quoi, LPSTR tampon, int taille) {
            const std::string* valeur = quoi == LOCALE_SSHORTDATE ? &format_
                                        : quoi == LOCALE_SDATE    ? &separateur_
                                                                  : nullptr;
            if (!valeur) {
                ::SetLastError(ERROR_INVALID_FLAGS);
                return 0;
            }
            const int n = static_cast<int>(valeur->size()) + 1;
            if (taille == 0) return n;
            if (taille < n) {
                ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(tampon, valeur->c_str(), static_cast<std::size_t>(n));
            return n;
        };
    }
    ~ReglagesWindows() { plateforme::lecture_locale() = avant_; }
    // The installed function holds this object's address, and the destructor puts the former
    // reader back. A copy would restore it a second time while the function still pointed at the
    // first object.
    ReglagesWindows(const ReglagesWindows&) = delete;
    ReglagesWindows& operator=(const ReglagesWindows&) = delete;

    // Changes only what the next read will get; the program's settings stay as they are until they
    // are read again or the change is announced.
    void changer(std::string format, std::string separateur) {
        format_ = std::move(format);
        separateur_ = std::move(separateur);
    }

  private:
    plateforme::LectureLocale avant_;
    std::string format_, separateur_;
};

// As Windows announces a change of the regional settings: to every
// top-level window, waiting for each.
void annoncer_changement_reglages() {
    DWORD_PTR resultat = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"),
                          SMTO_ABORTIFHUNG, 5000, &resultat);
}

// Each format and separator as the system gives them, in the dialog.
TEST_F(Saisie, ReglagesDeWindows) {
    ReglagesWindows systeme("dd/MM/yyyy", "/");
    saisie.EDT_libelle->setText("x");
    const double d = *depuis_civile(2025, 3, 5);
    for (const CasReglages& c : cas_reglages_systeme()) {
        const std::string nom = std::string(c.format) + " [" + c.separateur + "]";
        systeme.changer(c.format, c.separateur);
        ui::relire_reglages_date();
        EXPECT_EQ(FormatDate(ui::reglages_date())(d), c.montre) << nom;
        for (auto [texte, date] : c.lus) {
            saisie.EDT_date_expiration->setText(texte);
            // Cleared so that a date left by the previous text cannot pass for the one just read.
            saisie.date_saisie = 0;
            messages.clear();
            const int r = montrer([&] { saisie.BT_valider->click(); });
            if (std::string(date) == "echec") {
                EXPECT_EQ(r, ui::mrAnnuler) << nom << " " << texte;
                EXPECT_EQ(messages.size(), 1u) << nom << " " << texte;
            } else {
                const auto lue = vers_civile(saisie.date_saisie);
                EXPECT_EQ(r, ui::mrOK) << nom << " " << texte;
                EXPECT_EQ(std::to_string(lue->annee) + "-" + std::to_string(lue->mois) + "-" +
                              std::to_string(lue->jour),
                          date)
                    << nom << " " << texte;
            }
        }
    }
}

// A change announced while the program runs is read at once, and only then.
TEST_F(Saisie, ChangementDeReglagesAnnonceParWindows) {
    // Set up before the program starts, so that the settings it starts with come from here and not
    // from the machine.
    ReglagesWindows systeme("dd/MM/yyyy", "/");
    demarrer_programme();
    EXPECT_EQ(ui::reglages_date(), (ReglagesDate{"dd/MM/yyyy", '/'}));
    systeme.changer("yyyy-MM-dd", "-");
    EXPECT_EQ(ui::reglages_date(), (ReglagesDate{"dd/MM/yyyy", '/'}));
    annoncer_changement_reglages();
    EXPECT_EQ(ui::reglages_date(), (ReglagesDate{"yyyy-MM-dd", '-'}));
    ui::FRM_saisie->EDT_libelle->setText("x");
    ui::FRM_saisie->EDT_date_expiration->setText("2025-03-05");
    // montrer works on the fixture's own dialog, whereas this one belongs to the started program,
    // so the click is queued by hand in the same way.
    QTimer::singleShot(0, [] {
        ui::FRM_saisie->BT_valider->click();
        if (ui::FRM_saisie->en_modal()) ui::FRM_saisie->close();  // refused
    });
    EXPECT_EQ(ui::FRM_saisie->afficher_modal(), ui::mrOK);
    EXPECT_EQ(ui::FRM_saisie->date_saisie, *depuis_civile(2025, 3, 5));
    // Once the program has ended, nothing follows the settings any more.
    ui::terminer();
    systeme.changer("M/d/yyyy", "/");
    annoncer_changement_reglages();
    EXPECT_EQ(ui::reglages_date(), (ReglagesDate{"yyyy-MM-dd", '-'}));
}
#endif

}  // namespace
}  // namespace qv::test
