// Input/output error of the list file, with the Windows error code its
// message is chosen by. Messages are Windows-1252 bytes.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace qv {

class ErreurES : public std::runtime_error {
  public:
    // Message taken from the code table ("Erreur E/S %d" for other codes).
    explicit ErreurES(int code);
    // Message given as is, for codes of the system that no table maps.
    ErreurES(int code, const std::string& message);

    int code() const noexcept { return code_; }

  private:
    int code_;
};

// A save in place that failed and could not put the old bytes back: the
// file holds neither the old list nor the new one.
class EcritureAbimee : public ErreurES {
  public:
    using ErreurES::ErreurES;
};

// The French message for a Windows input/output error code.
std::string message_erreur_es(int code);

namespace code_es {
inline constexpr int fermeture = 1;  // a failed close
inline constexpr int fichier_introuvable = 2;
inline constexpr int chemin_introuvable = 3;
inline constexpr int trop_de_fichiers = 4;
inline constexpr int acces_refuse = 5;
inline constexpr int support_protege = 19;
inline constexpr int partage = 32;
inline constexpr int lecture_fin_fichier = 100;
inline constexpr int disque_plein = 101;
// A system error that has no Windows code: the errno with the bit Windows
// leaves to applications, so it never reads as a code of the table.
inline constexpr int hors_table = 0x20000000;
}  // namespace code_es

// Memory ran out, or the table cannot hold that much: the system's own
// out-of-memory message, as its users read it.
class MemoireInsuffisante : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "M\xE9moire insuffisante"; }
};

}  // namespace qv
