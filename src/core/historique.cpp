#include "historique.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fusion.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace qv {

namespace {

std::string_view octets(const TTache& t) noexcept {
    return {reinterpret_cast<const char*>(&t), sizeof t};
}

bool avant(const TTache& a, const TTache& b) noexcept { return std::memcmp(&a, &b, sizeof a) < 0; }

struct HacheNom {
    std::size_t operator()(const NomVersion& n) const noexcept {
        return static_cast<std::size_t>(n.bas ^ (n.haut * 0x9E3779B97F4A7C15ull));
    }
};

using Comptes = std::unordered_map<std::string_view, std::ptrdiff_t>;

}  // namespace

Contenu contenu(std::span<const TTache> taches) noexcept {
    Contenu c;
    for (const TTache& t : taches) {
        const XXH128_hash_t h = XXH3_128bits(&t, sizeof t);
        const std::uint64_t bas = c.bas + h.low64;
        c.haut += h.high64 + (bas < c.bas ? 1 : 0);
        c.bas = bas;
    }
    c.nombre = taches.size();
    return c;
}

namespace {

// The smallest change: what is in both counts for neither; `retires` by
// their bytes, `ajoutes` at the last places of the child holding them.
Changement normaliser(NomVersion parent, Comptes& nets, std::span<const TTache> retires,
                      Troncons enfant) {
    Changement c;
    c.parent = parent;
    for (const TTache& t : retires) {
        auto i = nets.find(octets(t));
        if (i != nets.end() && i->second < 0) {
            ++i->second;
            c.retires.push_back(t);
        }
    }
    std::sort(c.retires.begin(), c.retires.end(), avant);
    // From the end, where new memos go, until every record added is
    // placed: the last places of each.
    std::ptrdiff_t a_placer = 0;
    for (const auto& [cle, n] : nets) a_placer += std::max<std::ptrdiff_t>(n, 0);
    // Most records are none of the few added: their first eight bytes
    // tell, before any hashing of the whole record.
    std::vector<std::uint64_t> debuts;
    for (const auto& [cle, n] : nets) {
        if (n <= 0) continue;
        std::uint64_t d = 0;
        std::memcpy(&d, cle.data(), sizeof d);
        debuts.push_back(d);
    }
    std::sort(debuts.begin(), debuts.end());
    std::vector<const TTache*> places;
    for (std::size_t m = enfant.size(); m-- > 0 && a_placer > 0;) {
        const std::span<const TTache> morceau = enfant[m];
        for (std::size_t i = morceau.size(); i-- > 0 && a_placer > 0;) {
            std::uint64_t d = 0;
            std::memcpy(&d, &morceau[i], sizeof d);
            if (!std::binary_search(debuts.begin(), debuts.end(), d)) continue;
            auto j = nets.find(octets(morceau[i]));
            if (j != nets.end() && j->second > 0) {
                --j->second;
                --a_placer;
                places.push_back(&morceau[i]);
            }
        }
    }
    for (std::size_t k = places.size(); k-- > 0;) c.ajoutes.push_back(*places[k]);
    return c;
}

Changement normaliser(NomVersion parent, Comptes& nets, std::span<const TTache> retires,
                      std::span<const TTache> enfant) {
    const std::span<const TTache> un[] = {enfant};
    return normaliser(parent, nets, retires, Troncons(un));
}

}  // namespace

Changement changement_entre(NomVersion parent, std::span<const TTache> parent_taches,
                            std::span<const TTache> enfant) {
    Comptes nets;
    for (const TTache& t : enfant) ++nets[octets(t)];
    for (const TTache& t : parent_taches) --nets[octets(t)];
    return normaliser(parent, nets, parent_taches, enfant);
}

Changement changement_suivi(NomVersion parent, std::span<const TTache> retires,
                            std::span<const TTache> ajoutes, std::span<const TTache> enfant) {
    Comptes nets;
    for (const TTache& t : ajoutes) ++nets[octets(t)];
    for (const TTache& t : retires) --nets[octets(t)];
    return normaliser(parent, nets, retires, enfant);
}

namespace {

bool memes_taches(std::span<const TTache> a, std::span<const TTache> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// Of two changes from one parent, the one kept: the smaller, then the
// first by bytes. Any order of arrival keeps the same.
bool prefere(const Changement& a, const Changement& b) {
    const std::size_t ta = a.retires.size() + a.ajoutes.size();
    const std::size_t tb = b.retires.size() + b.ajoutes.size();
    if (ta != tb) return ta < tb;
    if (a.retires.size() != b.retires.size()) return a.retires.size() < b.retires.size();
    const auto compare = [](std::span<const TTache> x, std::span<const TTache> y) {
        return x.empty() ? 0 : std::memcmp(x.data(), y.data(), x.size_bytes());
    };
    const int r = compare(a.retires, b.retires);
    if (r != 0) return r < 0;
    return compare(a.ajoutes, b.ajoutes) < 0;
}

bool meme_changement(const Changement& a, const Changement& b) {
    return a.parent == b.parent && memes_taches(a.retires, b.retires) &&
           memes_taches(a.ajoutes, b.ajoutes);
}

// One change a parent, by the parent's name; none from itself.
void ranger(Version& v) {
    auto& c = v.changements;
    std::erase_if(c, [&](const Changement& x) { return x.parent == v.nom; });
    std::sort(c.begin(), c.end(), [](const Changement& a, const Changement& b) {
        if (a.parent != b.parent) return a.parent < b.parent;
        return prefere(a, b);
    });
    c.erase(
        std::unique(c.begin(), c.end(),
                    [](const Changement& a, const Changement& b) { return a.parent == b.parent; }),
        c.end());
}

}  // namespace

void Historique::ajouter(Version v) {
    ranger(v);
    auto [i, nouveau] = versions_.try_emplace(v.nom);
    Version& ici = i->second;
    if (nouveau) {
        ici = std::move(v);
        return;
    }
    ici.generation = std::max(ici.generation, v.generation);
    ici.contenu = std::min(ici.contenu, v.contenu);
    for (Changement& c : v.changements) {
        auto j = std::find_if(ici.changements.begin(), ici.changements.end(),
                              [&](const Changement& x) { return x.parent == c.parent; });
        if (j == ici.changements.end()) {
            ici.changements.push_back(std::move(c));
        } else if (!meme_changement(*j, c) && prefere(c, *j)) {
            *j = std::move(c);
        }
    }
    ranger(ici);
}

void Historique::unir(const Historique& autre) {
    for (const auto& [nom, v] : autre.versions_) ajouter(v);
}

const Version* Historique::trouver(NomVersion nom) const {
    const auto i = versions_.find(nom);
    return i == versions_.end() ? nullptr : &i->second;
}

namespace {

constexpr char magie[8] = {'Q', 'V', 'H', 'I', 'S', 'T', '\r', '\n'};
constexpr std::size_t taille_entete = 32;
constexpr std::size_t taille_corps_fixe = 16 + 24 + 8 + 4;
constexpr std::size_t taille_parent_fixe = 16 + 4 + 4;
constexpr std::size_t taille_cadre = 4 + 8;  // length before the body, check after

}  // namespace

std::size_t taille_part(const Version& v) noexcept {
    std::size_t n = taille_cadre + taille_corps_fixe;
    for (const Changement& c : v.changements)
        n += taille_parent_fixe + (c.retires.size() + c.ajoutes.size()) * sizeof(TTache);
    return n;
}

std::size_t plafond_historique(std::uint64_t memos) noexcept {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(
        memos / 64 * sizeof(TTache), taille_historique_min, taille_historique_max));
}

std::uint64_t seuil_elagage(std::span<const MesureVersion> versions) {
    if (versions.empty()) return 0;
    std::map<std::uint64_t, std::size_t, std::greater<>> par_generation;  // bytes a generation
    for (const MesureVersion& v : versions) par_generation[v.generation] += v.octets;
    const std::uint64_t plus_haute = par_generation.begin()->first;
    // The cap follows the largest newest list's size.
    std::uint64_t nombre = 0;
    for (const MesureVersion& v : versions)
        if (v.generation == plus_haute) nombre = std::max(nombre, v.nombre);
    const std::size_t cap = plafond_historique(nombre);
    const std::uint64_t fenetre =
        plus_haute > generations_gardees ? plus_haute - generations_gardees : 0;
    // Generations above `seuil` stay.
    std::uint64_t seuil = fenetre;
    std::size_t total = taille_entete;
    for (const auto& [g, octets_g] : par_generation) {
        if (g <= fenetre) break;
        if (total + octets_g > cap) {
            seuil = g;
            break;
        }
        total += octets_g;
    }
    return seuil;
}

void Historique::elaguer() {
    std::vector<MesureVersion> mesures;
    mesures.reserve(versions_.size());
    for (const auto& [nom, v] : versions_)
        mesures.push_back({v.generation, taille_part(v), v.contenu.nombre});
    const std::uint64_t seuil = seuil_elagage(mesures);
    std::erase_if(versions_, [&](const auto& e) { return e.second.generation <= seuil; });
}

namespace {

// The parents that make an edge of the graph: the known ones. A list can
// come back to bytes it held before, so the graph may loop: every walk
// keeps the versions it saw.
template <class F>
void pour_parents(const std::map<NomVersion, Version>& versions, const Version& v, F f) {
    for (const Changement& c : v.changements) {
        const auto p = versions.find(c.parent);
        if (p != versions.end()) f(p->second, c);
    }
}

std::unordered_set<NomVersion, HacheNom> ancetres(const std::map<NomVersion, Version>& versions,
                                                  const Version& depart) {
    std::unordered_set<NomVersion, HacheNom> vus{depart.nom};
    std::vector<const Version*> a_voir{&depart};
    while (!a_voir.empty()) {
        const Version* v = a_voir.back();
        a_voir.pop_back();
        pour_parents(versions, *v, [&](const Version& p, const Changement&) {
            if (vus.insert(p.nom).second) a_voir.push_back(&p);
        });
    }
    return vus;
}

// Whether `cible` is among the parents of `depart`, theirs, and so on.
bool atteint(const std::map<NomVersion, Version>& versions, const Version& depart,
             NomVersion cible) {
    std::unordered_set<NomVersion, HacheNom> vus;
    std::vector<const Version*> a_voir{&depart};
    bool trouve = false;
    while (!a_voir.empty() && !trouve) {
        const Version* x = a_voir.back();
        a_voir.pop_back();
        pour_parents(versions, *x, [&](const Version& p, const Changement&) {
            if (p.nom == cible) trouve = true;
            if (vus.insert(p.nom).second) a_voir.push_back(&p);
        });
    }
    return trouve;
}

// Whether the edges between these versions make a loop: they do when
// taking off, again and again, those no other one has as parent leaves some.
bool boucle_parmi(const std::map<NomVersion, Version>& versions,
                  const std::vector<const Version*>& parmi) {
    std::unordered_map<NomVersion, std::size_t, HacheNom> enfants;
    for (const Version* v : parmi) enfants.try_emplace(v->nom, 0);
    for (const Version* v : parmi)
        pour_parents(versions, *v, [&](const Version& p, const Changement&) {
            const auto i = enfants.find(p.nom);
            if (i != enfants.end()) ++i->second;
        });
    std::vector<const Version*> libres;
    for (const Version* v : parmi)
        if (enfants.at(v->nom) == 0) libres.push_back(v);
    std::size_t otes = 0;
    while (!libres.empty()) {
        const Version* v = libres.back();
        libres.pop_back();
        ++otes;
        pour_parents(versions, *v, [&](const Version& p, const Changement&) {
            const auto i = enfants.find(p.nom);
            if (i != enfants.end() && --i->second == 0) libres.push_back(&p);
        });
    }
    return otes != parmi.size();
}

}  // namespace

bool Historique::sur_boucle(NomVersion nom) const {
    const Version* v = trouver(nom);
    return v != nullptr && atteint(versions_, *v, nom);
}

bool Historique::est_ancetre(NomVersion ancetre, NomVersion nom) const {
    const Version* v = trouver(nom);
    if (trouver(ancetre) == nullptr || v == nullptr) return false;
    return ancetre == nom || atteint(versions_, *v, ancetre);
}

std::vector<NomVersion> Historique::tetes() const {
    std::unordered_set<NomVersion, HacheNom> parents;
    for (const auto& [nom, v] : versions_)
        pour_parents(versions_, v,
                     [&](const Version& p, const Changement&) { parents.insert(p.nom); });
    std::vector<NomVersion> r;
    for (const auto& [nom, v] : versions_)
        if (!parents.contains(nom)) r.push_back(nom);
    return r;
}

std::vector<NomVersion> Historique::ancetres_communs(NomVersion a, NomVersion b) const {
    const Version* va = trouver(a);
    const Version* vb = trouver(b);
    if (va == nullptr || vb == nullptr) return {};
    const auto de_a = ancetres(versions_, *va);
    const auto de_b = ancetres(versions_, *vb);
    std::vector<const Version*> communs;
    for (const NomVersion& n : de_a)
        if (de_b.contains(n)) communs.push_back(trouver(n));
    // A loop among them (a list back to bytes it held before) hides which
    // is the last one shared: none rather than an older one, whose base
    // would undo what was entered again since.
    if (boucle_parmi(versions_, communs)) return {};
    // Every ancestor of a common ancestor is one: the best are those that
    // are no common ancestor's parent.
    std::unordered_set<NomVersion, HacheNom> domines;
    for (const Version* v : communs)
        pour_parents(versions_, *v,
                     [&](const Version& p, const Changement&) { domines.insert(p.nom); });
    std::vector<const Version*> meilleurs;
    for (const Version* v : communs)
        if (!domines.contains(v->nom)) meilleurs.push_back(v);
    std::sort(meilleurs.begin(), meilleurs.end(), [](const Version* x, const Version* y) {
        if (x->generation != y->generation) return x->generation > y->generation;
        return x->nom < y->nom;
    });
    std::vector<NomVersion> r;
    for (const Version* v : meilleurs) r.push_back(v->nom);
    return r;
}

namespace {

// The high half of a 64 by 64 bit product.
std::uint64_t haut_du_produit(std::uint64_t x, std::uint64_t y) noexcept {
    const std::uint64_t x0 = x & 0xFFFFFFFFu, x1 = x >> 32, y0 = y & 0xFFFFFFFFu, y1 = y >> 32;
    const std::uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
    const std::uint64_t milieu = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return p11 + (p01 >> 32) + (p10 >> 32) + (milieu >> 32);
}

// A content with records added (n > 0) or taken out (n < 0): each
// record's hash times n, modulo 2^128.
Contenu decaler(Contenu c, const Ecart& ecart) {
    for (const auto& [cle, n] : ecart) {
        const XXH128_hash_t h = XXH3_128bits(cle.data(), cle.size());
        const std::uint64_t k =
            n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        std::uint64_t bas = h.low64 * k;
        std::uint64_t haut = h.high64 * k + haut_du_produit(h.low64, k);
        if (n < 0) {
            bas = ~bas + 1;
            haut = ~haut + (bas == 0 ? 1 : 0);
        }
        const std::uint64_t b = c.bas + bas;
        c.haut += haut + (b < c.bas ? 1 : 0);
        c.bas = b;
        c.nombre += static_cast<std::uint64_t>(n);
    }
    return c;
}

}  // namespace

std::optional<Ecart> Historique::ecart(NomVersion de, NomVersion vers,
                                       std::vector<const TTache*>* ordre) const {
    const Version* depart = trouver(de);
    const Version* arrivee = trouver(vers);
    if (depart == nullptr || arrivee == nullptr) return std::nullopt;
    // The graph both ways: a child's change read backwards is its parent's.
    std::unordered_multimap<NomVersion, std::pair<const Version*, const Changement*>, HacheNom>
        enfants;
    for (const auto& e : versions_) {
        const Version* v = &e.second;
        pour_parents(versions_, *v, [&](const Version& p, const Changement& c) {
            enfants.emplace(p.nom, std::pair{v, &c});
        });
    }
    // Breadth first from `de`: the step that reached each.
    struct Pas {
        const Version* depuis;
        const Changement* changement;
        bool vers_parent;
    };
    std::unordered_map<NomVersion, Pas, HacheNom> venu{{de, {nullptr, nullptr, false}}};
    std::deque<const Version*> file{depart};
    while (!file.empty() && !venu.contains(vers)) {
        const Version* v = file.front();
        file.pop_front();
        pour_parents(versions_, *v, [&](const Version& p, const Changement& c) {
            if (venu.try_emplace(p.nom, Pas{v, &c, true}).second) file.push_back(&p);
        });
        std::vector<std::pair<const Version*, const Changement*>> bas;
        const auto [d, f] = enfants.equal_range(v->nom);
        for (auto i = d; i != f; ++i) bas.push_back(i->second);
        std::sort(bas.begin(), bas.end(),
                  [](const auto& x, const auto& y) { return x.first->nom < y.first->nom; });
        for (const auto& [e, c] : bas)
            if (venu.try_emplace(e->nom, Pas{v, c, false}).second) file.push_back(e);
    }
    if (!venu.contains(vers)) return std::nullopt;
    // The path's changes summed: per record, how many more `vers` holds.
    Ecart nets;
    const auto compter = [&](const TTache& t, std::ptrdiff_t n) {
        auto [i, nouveau] = nets.try_emplace(octets(t), 0);
        if (nouveau && ordre != nullptr) ordre->push_back(&t);
        i->second += n;
    };
    // The steps from `de` on, so records come in the order they were added.
    std::vector<const Pas*> pas;
    for (NomVersion n = vers; n != de;) {
        const Pas& p = venu.at(n);
        pas.push_back(&p);
        n = p.depuis->nom;
    }
    for (auto i = pas.rbegin(); i != pas.rend(); ++i) {
        const Pas& p = **i;
        const std::ptrdiff_t signe = p.vers_parent ? 1 : -1;
        for (const TTache& t : p.changement->retires) compter(t, signe);
        for (const TTache& t : p.changement->ajoutes) compter(t, -signe);
    }
    std::erase_if(nets, [](const auto& e) { return e.second == 0; });
    // Changes that do not lead from one content to the other are not trusted.
    if (decaler(depart->contenu, nets) != arrivee->contenu) return std::nullopt;
    return nets;
}

std::optional<VecteurTaches> Historique::reconstruire(NomVersion connu,
                                                      std::span<const TTache> taches,
                                                      NomVersion cible) const {
    const Version* arrivee = trouver(cible);
    std::vector<const TTache*> ordre;  // records gained, in the path's order
    std::optional<Ecart> e = ecart(connu, cible, &ordre);
    if (!e) return std::nullopt;
    Ecart& nets = *e;
    VecteurTaches r;
    r.reserve(taches.size());
    for (const TTache& t : taches) {
        const auto i = nets.find(octets(t));
        if (i != nets.end() && i->second < 0) {
            ++i->second;
            continue;
        }
        r.push_back(t);
    }
    for (const TTache* t : ordre) {
        const auto i = nets.find(octets(*t));
        if (i == nets.end()) continue;
        auto& n = i->second;
        if (n < 0) return std::nullopt;  // the known list lacks what the path removes
        for (; n > 0; --n) r.push_back(*t);
    }
    if (contenu(r) != arrivee->contenu) return std::nullopt;
    return r;
}

void cumuler(Ecart& ecart, std::span<const TTache> retires, std::span<const TTache> ajoutes) {
    for (const TTache& t : retires) --ecart[octets(t)];
    for (const TTache& t : ajoutes) ++ecart[octets(t)];
    std::erase_if(ecart, [](const auto& e) { return e.second == 0; });
}

Changement changement_selon(NomVersion parent, Ecart ecart, std::span<const TTache> enfant) {
    const std::span<const TTache> un[] = {enfant};
    return changement_selon(parent, std::move(ecart), Troncons(un));
}

Changement changement_selon(NomVersion parent, Ecart ecart, Troncons enfant) {
    VecteurTaches retires;
    for (const auto& [cle, n] : ecart) {
        TTache t;
        std::memcpy(&t, cle.data(), sizeof t);
        for (std::ptrdiff_t k = n; k < 0; ++k) retires.push_back(t);
    }
    // The views into `retires` outlive none of what normaliser keeps.
    return normaliser(parent, ecart, retires, enfant);
}

Version nouvelle_version(const Historique& historique, std::span<const TTache> liste,
                         std::vector<Changement> changements) {
    const std::span<const TTache> un[] = {liste};
    return nouvelle_version(historique, Troncons(un), std::move(changements));
}

Version nouvelle_version(const Historique& historique, Troncons liste,
                         std::vector<Changement> changements) {
    Version v;
    CalculNom calcul;
    for (const auto& m : liste) calcul.ajouter(m);
    v.nom = calcul.resultat();
    // From a known parent's content and the change, rather than a hash of
    // every record: a wrong one only fails the checks of later merges.
    const Version* connu = nullptr;
    for (const Changement& c : changements)
        if ((connu = historique.trouver(c.parent)) != nullptr) break;
    if (connu != nullptr) {
        const Changement& c =
            *std::find_if(changements.begin(), changements.end(),
                          [&](const Changement& x) { return x.parent == connu->nom; });
        Ecart e;
        cumuler(e, c.retires, c.ajoutes);
        v.contenu = decaler(connu->contenu, e);
    } else {
        for (const auto& m : liste) {
            const Contenu x = contenu(m);
            const std::uint64_t bas = v.contenu.bas + x.bas;
            v.contenu.haut += x.haut + (bas < v.contenu.bas ? 1 : 0);
            v.contenu.bas = bas;
            v.contenu.nombre += x.nombre;
        }
    }
    std::uint64_t plus_haute = 0;
    for (const Changement& c : changements)
        if (const Version* p = historique.trouver(c.parent))
            plus_haute = std::max(plus_haute, p->generation);
    v.generation =
        plus_haute == std::numeric_limits<std::uint64_t>::max() ? plus_haute : plus_haute + 1;
    v.changements = std::move(changements);
    ranger(v);
    return v;
}

std::vector<Version> racines_inconnues(const Historique& historique, Version& v) {
    std::vector<Version> r;
    for (const Changement& c : v.changements) {
        if (historique.trouver(c.parent) != nullptr) continue;
        // Its content: the child's without what the change added, with
        // what it removed.
        Ecart e;
        cumuler(e, c.ajoutes, c.retires);
        Version racine;
        racine.nom = c.parent;
        racine.contenu = decaler(v.contenu, e);
        racine.generation = 1;
        r.push_back(std::move(racine));
    }
    if (!r.empty()) v.generation = std::max<std::uint64_t>(v.generation, 2);
    return r;
}

namespace {

std::uint64_t verification(std::span<const std::uint8_t> octets) {
    return XXH3_64bits(octets.data(), octets.size());
}

// Pieces of a part, little-endian as the list's records, into a buffer of
// its own size at most.
class Tampon {
  public:
    Tampon(SortieOctets sortie, std::size_t taille) : sortie_(std::move(sortie)) {
        o_.reserve(taille);
    }
    void brut(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        if (n >= o_.capacity()) {
            vider();
            sortie_({b, n});
            return;
        }
        if (o_.size() + n > o_.capacity()) vider();
        o_.insert(o_.end(), b, b + n);
    }
    void vider() {
        if (!o_.empty()) sortie_(o_);
        o_.clear();
    }

  private:
    SortieOctets sortie_;
    std::vector<std::uint8_t> o_;
};

constexpr std::size_t taille_tampon = std::size_t{16} << 10;

}  // namespace

struct EcritureHistorique::Etat {
    explicit Etat(SortieOctets sortie) : tampon(std::move(sortie), taille_tampon) {}
    Tampon tampon;
    XXH3_state_t xxh;
};

EcritureHistorique::EcritureHistorique(SortieOctets sortie)
    : etat_(std::make_unique<Etat>(std::move(sortie))) {}

EcritureHistorique::~EcritureHistorique() = default;

void EcritureHistorique::entete(std::uint64_t versions) {
    std::uint8_t e[taille_entete] = {};
    std::memcpy(e, magie, sizeof magie);
    const std::uint32_t format = format_historique;
    std::memcpy(e + 8, &format, sizeof format);
    std::memcpy(e + 16, &versions, sizeof versions);
    const std::uint64_t v = verification({e, taille_entete - 8});
    std::memcpy(e + 24, &v, sizeof v);
    etat_->tampon.brut(e, sizeof e);
}

void EcritureHistorique::version(const Version& v) {
    XXH3_64bits_reset(&etat_->xxh);
    const auto brut = [&](const void* p, std::size_t n) {
        if (n == 0) return;
        XXH3_64bits_update(&etat_->xxh, p, n);
        etat_->tampon.brut(p, n);
    };
    const auto u32 = [&](std::uint32_t x) { brut(&x, sizeof x); };
    const auto u64 = [&](std::uint64_t x) { brut(&x, sizeof x); };
    u32(static_cast<std::uint32_t>(taille_part(v) - taille_cadre));
    u64(v.nom.bas);
    u64(v.nom.haut);
    u64(v.contenu.bas);
    u64(v.contenu.haut);
    u64(v.contenu.nombre);
    u64(v.generation);
    u32(static_cast<std::uint32_t>(v.changements.size()));
    for (const Changement& c : v.changements) {
        u64(c.parent.bas);
        u64(c.parent.haut);
        u32(static_cast<std::uint32_t>(c.retires.size()));
        u32(static_cast<std::uint32_t>(c.ajoutes.size()));
        brut(c.retires.data(), c.retires.size() * sizeof(TTache));
        brut(c.ajoutes.data(), c.ajoutes.size() * sizeof(TTache));
    }
    const std::uint64_t verif = XXH3_64bits_digest(&etat_->xxh);
    etat_->tampon.brut(&verif, sizeof verif);
}

void EcritureHistorique::part(std::span<const std::uint8_t> octets) {
    etat_->tampon.brut(octets.data(), octets.size());
}

void EcritureHistorique::finir() { etat_->tampon.vider(); }

namespace {

std::vector<const Version*> dans_l_ordre(const Historique& historique) {
    std::vector<const Version*> ordre;
    for (const auto& [nom, v] : historique.versions()) ordre.push_back(&v);
    std::sort(ordre.begin(), ordre.end(), [](const Version* a, const Version* b) {
        if (a->generation != b->generation) return a->generation < b->generation;
        return a->nom < b->nom;
    });
    return ordre;
}

}  // namespace

void ecrire_historique(const Historique& historique, const SortieOctets& sortie) {
    const std::vector<const Version*> ordre = dans_l_ordre(historique);
    EcritureHistorique e(sortie);
    e.entete(ordre.size());
    for (const Version* v : ordre) e.version(*v);
    e.finir();
}

std::vector<std::uint8_t> ecrire_historique(const Historique& historique) {
    std::size_t total = taille_entete;
    for (const auto& [nom, v] : historique.versions()) total += taille_part(v);
    std::vector<std::uint8_t> o;
    o.reserve(total);
    ecrire_historique(historique, [&](std::span<const std::uint8_t> b) {
        o.insert(o.end(), b.begin(), b.end());
    });
    return o;
}

bool rangee(const Version& v) noexcept {
    for (std::size_t i = 0; i < v.changements.size(); ++i) {
        if (v.changements[i].parent == v.nom) return false;
        if (i > 0 && !(v.changements[i - 1].parent < v.changements[i].parent)) return false;
    }
    return true;
}

namespace {

// Reads inside a span; every read past its end fails and stays failed.
class Lecteur {
  public:
    explicit Lecteur(std::span<const std::uint8_t> o) : o_(o) {}
    std::size_t reste() const noexcept { return o_.size() - i_; }
    bool brut(void* p, std::size_t n) {
        if (n > reste()) return false;
        if (n != 0) std::memcpy(p, o_.data() + i_, n);
        i_ += n;
        return true;
    }
    bool u32(std::uint32_t& x) { return brut(&x, sizeof x); }
    bool u64(std::uint64_t& x) { return brut(&x, sizeof x); }
    bool nom(NomVersion& n) { return u64(n.bas) && u64(n.haut); }
    // Into `v`, or passed over without it.
    bool taches(VecteurTaches* v, std::uint32_t n) {
        const std::size_t octets_n = std::size_t{n} * sizeof(TTache);
        if (octets_n > reste()) return false;
        if (v == nullptr) {
            i_ += octets_n;
            return true;
        }
        v->resize(n);
        return brut(v->data(), octets_n);
    }

  private:
    std::span<const std::uint8_t> o_;
    std::size_t i_ = 0;
};

// A part's body, its check passed: it must be a version and end exactly.
std::optional<Version> lire_version(std::span<const std::uint8_t> corps, bool taches) {
    Lecteur l(corps);
    Version v;
    std::uint32_t parents = 0;
    if (!l.nom(v.nom) || !l.u64(v.contenu.bas) || !l.u64(v.contenu.haut) ||
        !l.u64(v.contenu.nombre) || !l.u64(v.generation) || !l.u32(parents))
        return std::nullopt;
    if (v.generation == 0 || parents > l.reste() / taille_parent_fixe) return std::nullopt;
    v.changements.resize(parents);
    for (Changement& c : v.changements) {
        std::uint32_t r = 0, a = 0;
        if (!l.nom(c.parent) || !l.u32(r) || !l.u32(a) ||
            !l.taches(taches ? &c.retires : nullptr, r) ||
            !l.taches(taches ? &c.ajoutes : nullptr, a))
            return std::nullopt;
    }
    if (l.reste() != 0) return std::nullopt;
    return v;
}

// Exactly `n` bytes from `source`; false when it ends before.
bool lire_exactement(const SourceOctets& source, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const std::size_t r = source(p, n);
        if (r == 0) return false;
        p += r;
        n -= r;
    }
    return true;
}

}  // namespace

ParcoursHistorique parcourir_historique(std::uint64_t taille, const SourceOctets& source,
                                        const PrendreVersion& prendre, bool taches) {
    ParcoursHistorique r;
    if (taille == 0) {
        r.etat = EtatHistorique::vide;
        return r;
    }
    if (taille > taille_historique_max) {
        r.etat = EtatHistorique::trop_grand;
        r.octets_ecartes = static_cast<std::size_t>(taille);
        return r;
    }
    const std::size_t octets = static_cast<std::size_t>(taille);
    std::uint8_t e[taille_entete];
    const std::size_t lus_entete = std::min(octets, taille_entete);
    if (!lire_exactement(source, e, lus_entete)) {
        r.lu = false;
        return r;
    }
    std::uint32_t format = 0;
    std::uint64_t nombre = 0, verif = 0;
    if (lus_entete == taille_entete) {
        std::memcpy(&format, e + 8, sizeof format);
        std::memcpy(&nombre, e + 16, sizeof nombre);
        std::memcpy(&verif, e + 24, sizeof verif);
    }
    if (lus_entete != taille_entete || std::memcmp(e, magie, sizeof magie) != 0 ||
        format != format_historique || verif != verification({e, taille_entete - 8})) {
        r.etat = EtatHistorique::inconnu;
        r.octets_ecartes = octets;
        return r;
    }
    // Every part takes at least its frame: a count of any size ends. One
    // part is held at a time, never more than the bytes given.
    std::vector<std::uint8_t> part;
    std::size_t pos = taille_entete;
    for (std::uint64_t k = 0; k < nombre; ++k) {
        const std::size_t reste = octets - pos;
        std::uint32_t longueur = 0;
        if (reste >= taille_cadre) {
            if (!lire_exactement(source, reinterpret_cast<std::uint8_t*>(&longueur), 4)) {
                r.lu = false;
                return r;
            }
        }
        if (reste < taille_cadre || longueur > reste - taille_cadre) {
            r.etat = EtatHistorique::tronque;
            break;
        }
        part.resize(std::size_t{4} + longueur + 8);
        std::memcpy(part.data(), &longueur, 4);
        if (!lire_exactement(source, part.data() + 4, part.size() - 4)) {
            r.lu = false;
            return r;
        }
        const std::span<const std::uint8_t> corps(part.data(), part.size() - 8);
        std::uint64_t attendu = 0;
        std::memcpy(&attendu, part.data() + corps.size(), sizeof attendu);
        std::optional<Version> v;
        if (attendu == verification(corps)) v = lire_version(corps.subspan(4), taches);
        if (!v) {
            r.etat = EtatHistorique::abime;
            break;
        }
        prendre(std::move(*v), {pos, part});
        pos += part.size();
    }
    if (r.etat == EtatHistorique::intact && pos != octets) r.etat = EtatHistorique::abime;
    r.octets_ecartes = octets - pos;
    return r;
}

LectureHistorique lire_historique(std::span<const std::uint8_t> octets) {
    LectureHistorique r;
    std::size_t pos = 0;
    const ParcoursHistorique p = parcourir_historique(
        octets.size(),
        [&](std::uint8_t* dans, std::size_t n) {
            const std::size_t k = std::min(n, octets.size() - pos);
            std::memcpy(dans, octets.data() + pos, k);
            pos += k;
            return k;
        },
        [&](Version&& v, const PartHistorique&) { r.historique.ajouter(std::move(v)); });
    r.etat = p.etat;
    r.octets_ecartes = p.octets_ecartes;
    return r;
}

namespace {

// The records every base holds, counting repeats.
VecteurTaches intersection(std::vector<VecteurTaches>& bases) {
    Comptes minimum;
    for (const TTache& t : bases[0]) ++minimum[octets(t)];
    for (std::size_t k = 1; k < bases.size(); ++k) {
        Comptes ici;
        for (const TTache& t : bases[k]) ++ici[octets(t)];
        for (auto& [cle, n] : minimum) {
            const auto i = ici.find(cle);
            n = std::min(n, i == ici.end() ? 0 : i->second);
        }
    }
    VecteurTaches r;
    for (const TTache& t : bases[0]) {
        auto& n = minimum[octets(t)];
        if (n > 0) {
            --n;
            r.push_back(t);
        }
    }
    return r;
}

}  // namespace

Decision decider(const Historique& historique, std::span<const TTache> disque,
                 std::span<const TTache> autre, Provenance provenance,
                 std::optional<NomVersion> base_autre) {
    const NomVersion d = nommer(disque);
    const bool exact = !base_autre.has_value();
    const NomVersion a = exact ? nommer(autre) : *base_autre;
    Decision r;
    if (d == a) {
        if (exact) {
            r.issue = Issue::avance;
        } else {
            r.issue = Issue::trois_voies;
            r.base.assign(disque.begin(), disque.end());
        }
        return r;
    }
    if (historique.trouver(d) == nullptr || historique.trouver(a) == nullptr) return r;
    // A list back to bytes it held before is that version twice: which of
    // its places it stands at is not known.
    if (historique.sur_boucle(d) || historique.sur_boucle(a)) return r;
    // An older known list put back over the newest one: only over this
    // copy's table, only a list older than the table's base (a list that
    // merely has not reached this computer yet is no restore), and only
    // when there is one newest version (else the list is stale).
    const bool d_descend = historique.est_ancetre(a, d);
    const bool a_descend = historique.est_ancetre(d, a);
    if (provenance == Provenance::table && a_descend && historique.tetes().size() == 1) {
        r.issue = Issue::restauration;
        return r;
    }
    if (a_descend) {
        r.issue = Issue::avance;
        r.prendre_disque = false;
        return r;
    }
    std::vector<NomVersion> communs;
    if (d_descend) {
        if (exact) {
            r.issue = Issue::avance;
            return r;
        }
        communs = {a};
    } else {
        communs = historique.ancetres_communs(d, a);
    }
    if (communs.empty()) return r;
    std::vector<VecteurTaches> bases;
    for (const NomVersion& c : communs) {
        auto b = historique.reconstruire(d, disque, c);
        if (!b && exact) b = historique.reconstruire(a, autre, c);
        if (!b) return r;
        bases.push_back(std::move(*b));
    }
    r.issue = Issue::trois_voies;
    r.base = bases.size() == 1 ? std::move(bases[0]) : intersection(bases);
    return r;
}

VecteurTaches fusionner_selon(const Decision& decision, std::span<const TTache> disque,
                              std::span<const TTache> autre) {
    switch (decision.issue) {
        case Issue::avance:
        case Issue::restauration: {
            const auto pris = decision.prendre_disque ? disque : autre;
            return VecteurTaches(pris.begin(), pris.end());
        }
        case Issue::trois_voies: {
            const Changement c = changement_entre({}, decision.base, autre);
            VecteurTaches r(disque.begin(), disque.end());
            fusionner_dans(r, autre, c.retires, c.ajoutes);
            return r;
        }
        case Issue::reunion:
            break;
    }
    return fusionner_copie(disque, autre);
}

}  // namespace qv
