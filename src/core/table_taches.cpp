#include "table_taches.h"

#include <cstring>
#include <stdexcept>

#include "fichiers.h"

namespace qv {

namespace {
void verifier_indice(int i, std::size_t n) {
    if (i < 0 || static_cast<std::size_t>(i) >= n)
        throw std::out_of_range("Indice de liste hors limites");
}
}  // namespace

void TableTaches::ajouter(std::string_view libelle, double expiration, bool verifier,
                          double creation) {
    taches_.resize(nb_);
    TTache t;
    std::memset(&t, 0, sizeof t);
    t.stocker_libelle(libelle);
    t.date_creation = creation;
    t.date_expiration = expiration;
    t.verifier_date = verifier ? 1 : 0;
    const int i = static_cast<int>(nb_);
    if (observateur_) observateur_->avant_insertion(i, i);
    taches_.push_back(t);
    ++nb_;
    if (observateur_) observateur_->apres_insertion();
}

void TableTaches::remplacer(int i, std::string_view libelle, double expiration, bool verifier) {
    verifier_indice(i, nb_);
    TTache& t = taches_[static_cast<std::size_t>(i)];
    t.stocker_libelle(libelle);
    t.date_expiration = expiration;
    t.verifier_date = verifier ? 1 : 0;
    if (observateur_) observateur_->ligne_modifiee(i);
}

void TableTaches::supprimer(int i) {
    verifier_indice(i, nb_);
    if (observateur_) observateur_->avant_suppression(i);
    taches_.resize(nb_);
    taches_.erase(taches_.begin() + i);
    --nb_;
    if (observateur_) observateur_->apres_suppression();
}

void TableTaches::liberer() {
    if (observateur_) observateur_->avant_remise_a_zero();
    decltype(taches_)().swap(taches_);
    nb_ = 0;
    lue_en_entier_ = true;
    if (observateur_) observateur_->apres_remise_a_zero();
}

void TableTaches::grandir(std::size_t n) {
    if (n <= taches_.capacity()) return;
    decltype(taches_) neuf;
    neuf.reserve(n);
    plateforme::preparer_memoire(neuf.data(), nb_ * sizeof(TTache));
    neuf.insert(neuf.end(), taches_.begin(), taches_.begin() + static_cast<std::ptrdiff_t>(nb_));
    taches_.swap(neuf);
}

std::span<TTache> TableTaches::preparer_fin(std::size_t n) {
    taches_.resize(nb_ + n);
    return {taches_.data() + nb_, n};
}

void TableTaches::valider_fin(std::size_t n) {
    if (n == 0) return;
    if (nb_ + n > taches_.size()) throw std::logic_error("valider_fin");
    if (observateur_) {
        observateur_->avant_insertion(static_cast<int>(nb_), static_cast<int>(nb_ + n - 1));
    }
    nb_ += n;
    if (observateur_) observateur_->apres_insertion();
}

}  // namespace qv
