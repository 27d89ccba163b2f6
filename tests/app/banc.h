// A bench for the windows: the program started in a temporary program
// directory, today fixed, and message dialogs answered and recorded.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <string>
#include <vector>

#include "fichiers_test.h"

namespace qv::test {

// A million rows, counting the texts read: no cost may grow with the list.
struct ModeleMillion : QAbstractListModel {
    int n = 1000000;
    mutable int lectures = 0;
    void retailler(int lignes) {
        beginResetModel();
        n = lignes;
        endResetModel();
    }
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : n; }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        ++lectures;
        return QStringLiteral("ligne %1").arg(i.row());
    }
};

// The names of the `n` controls the Tab key reaches from `depuis` on.
inline QStringList ordre_de_tabulation(QWidget* depuis, int n) {
    QStringList ordre;
    QWidget* w = depuis;
    for (int i = 0; i < n; ++i, w = w->nextInFocusChain()) {
        while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
        ordre << w->objectName();
    }
    return ordre;
}

struct Message {
    QString titre;
    QString texte;
    int type;  // -1: the default error display
    int boutons;
};

class BancApp : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The start-up sequence, up to the message loop.
    void demarrer_programme();
    // First activation, the list loaded, then the splash timer firing at once.
    void passer_le_demarrage();
    // Until the main window's work on the list's file has ended.
    static void attendre_disque();
    void ecrire_liste(const std::vector<TTache>& taches);

    RepertoireTemp dir;
    std::vector<Message> messages;
    std::deque<int> reponses;  // answers to the next dialogs; 1 when empty
    std::vector<std::string> etapes;
    bool termine = false;
    double aujourdhui = 0;
};

}  // namespace qv::test
