# A headless desktop for a blind user: Xvfb, a session bus of its own with
# the accessibility bus started on demand, openbox, the screen reader Orca
# speaking through speech-dispatcher into a file, and the keyboard through
# xdotool. Each utterance becomes one line "seconds<TAB>text" of that file.
import os
import shutil
import signal
import subprocess
import time

ICI = os.path.dirname(os.path.abspath(__file__))


def ligne_du_tube(r):
    """What a child writes on the pipe `r` up to its first newline; closes it."""
    ligne = b""
    while not ligne.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            break
        ligne += c
    os.close(r)
    return ligne


class Bureau:
    def __init__(self, dossier, journal_orca=False):
        self.dossier = dossier
        self.journal_orca = journal_orca
        self.processus = []
        self.env = {}
        self.parole = os.path.join(dossier, "parole.txt")
        self.lu = 0  # offset in the speech file already read
        self.lignes = []  # (time, text) read so far

    # ---- Start and stop.
    def demarrer(self):
        for d in ("home", "runtime", "config", "orca", "speechd"):
            os.makedirs(os.path.join(self.dossier, d), exist_ok=True)
        os.chmod(os.path.join(self.dossier, "runtime"), 0o700)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(self.dossier, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.dossier, "runtime"),
            "XDG_CONFIG_HOME": os.path.join(self.dossier, "config"),
            "XDG_DATA_HOME": os.path.join(self.dossier, "home", "share"),
            "XDG_CACHE_HOME": os.path.join(self.dossier, "home", "cache"),
            "LANG": "fr_FR.UTF-8",
            "LANGUAGE": "fr",
            "LC_ALL": "fr_FR.UTF-8",
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "0",
            "GTK_MODULES": "",
        }
        self.env = env
        try:
            self._xvfb()
            self._bus()
            self._lancer_fond(["openbox", "--sm-disable"], "openbox")
            self._attendre(lambda: self._wm_pret(), 20, "openbox")
            self._speechd()
            self._orca()
        except BaseException:
            self.arreter()
            raise

    def arreter(self):
        for p in reversed(self.processus):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.processus):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        self.processus = []
        # What detached itself on the way (the accessibility bus, a speech
        # server spawned on demand) still names this desktop's folder.
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    ligne = f.read()
                with open(f"/proc/{pid}/environ", "rb") as f:
                    ligne += f.read()
            except OSError:
                continue
            if self.dossier.encode() in ligne:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def _lancer_fond(self, argv, nom, env=None, cwd=None):
        journal = open(os.path.join(self.dossier, nom + ".log"), "ab")
        p = subprocess.Popen(argv, env=env or self.env, cwd=cwd, stdout=journal,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        journal.close()
        self.processus.append(p)
        return p

    def _attendre(self, condition, delai, quoi):
        fin = time.monotonic() + delai
        while time.monotonic() < fin:
            if condition():
                return
            time.sleep(0.1)
        raise RuntimeError(quoi + " did not start")

    def _xvfb(self):
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        os.close(w)
        self.processus.append(p)
        numero = ligne_du_tube(r)
        if not numero.strip():
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + numero.decode().strip()
        self._attendre(lambda: self.commande(["xdotool", "getdisplaygeometry"]) is not None,
                       20, "Xvfb")

    def _bus(self):
        r, w = os.pipe()
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={w}"],
                             pass_fds=(w,), env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(w)
        self.processus.append(p)
        adresse = ligne_du_tube(r)
        if not adresse.strip():
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = adresse.decode().strip()

    def _wm_pret(self):
        sortie = self.commande(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        return sortie is not None and "window id" in sortie

    def _speechd(self):
        # The output module "speaks" by writing the text and the time.
        conf = os.path.join(self.dossier, "speechd")
        dire = os.path.join(conf, "dire")
        with open(dire, "w") as f:
            f.write("#!/bin/sh\n"
                    "t=$(date +%s.%N)\n"
                    f"printf '%s\\t%s\\n' \"$t\" \"$(printf '%s' \"$1\" | tr '\\n\\r' '  ')\" "
                    f">> '{self.parole}'\n")
        os.chmod(dire, 0o755)
        open(self.parole, "w").close()
        os.makedirs(os.path.join(conf, "modules"), exist_ok=True)
        with open(os.path.join(conf, "modules", "fichier.conf"), "w") as f:
            f.write(f"GenericExecuteSynth \"{dire} \\'$DATA\\'\"\n"
                    "GenericMaxChunkLength 100000\n"
                    "GenericDelimiters \"\\x01\"\n"
                    "GenericLanguage \"fr\" \"fr\" \"utf-8\"\n"
                    "GenericLanguage \"en\" \"en\" \"utf-8\"\n"
                    "AddVoice \"fr\" \"MALE1\" \"fr\"\n"
                    "AddVoice \"en\" \"MALE1\" \"en\"\n"
                    "DefaultVoice \"fr\"\n")
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write("LogLevel 3\n"
                    f"LogDir \"{conf}\"\n"
                    "DefaultModule fichier\n"
                    "AddModule \"fichier\" \"sd_generic\" \"fichier.conf\"\n"
                    "LanguageDefaultModule \"fr\" \"fichier\"\n"
                    "DefaultLanguage \"fr\"\n"
                    # What the user would hear: symbols said as words, as
                    # the system's configuration does.
                    "SymbolsPreproc \"char\"\n"
                    "SymbolsPreprocFile \"gender-neutral.dic\"\n"
                    "SymbolsPreprocFile \"font-variants.dic\"\n"
                    "SymbolsPreprocFile \"symbols.dic\"\n"
                    "SymbolsPreprocFile \"emojis.dic\"\n"
                    "SymbolsPreprocFile \"orca.dic\"\n"
                    "SymbolsPreprocFile \"orca-chars.dic\"\n"
                    # No sound card: ALSA's null device.
                    "AudioOutputMethod \"alsa\"\n"
                    "AudioALSADevice \"null\"\n"
                    "Timeout 0\n")
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "speech-dispatcher"), exist_ok=True)
        for nom in ("speechd.conf",):
            shutil.copy(os.path.join(conf, nom),
                        os.path.join(self.env["XDG_CONFIG_HOME"], "speech-dispatcher", nom))
        shutil.copytree(os.path.join(conf, "modules"),
                        os.path.join(self.env["XDG_CONFIG_HOME"], "speech-dispatcher", "modules"),
                        dirs_exist_ok=True)
        self._lancer_fond(["speech-dispatcher", "-s", "-t", "0", "-C", conf], "speechd")
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "speech-dispatcher", "speechd.sock")
        self._attendre(lambda: os.path.exists(socket), 20, "speech-dispatcher")

    def _orca(self):
        argv = ["orca", "-u", os.path.join(self.dossier, "orca")]
        if self.journal_orca:
            argv += ["--debug-file", os.path.join(self.dossier, "orca-debug.txt")]
        self._lancer_fond(argv, "orca")
        # Orca greets the user once it listens. It starts only when no other
        # Orca of the same user runs, on whatever display.
        if self.attendre(lambda t: True, 60) is None:
            with open(os.path.join(self.dossier, "orca.log"), errors="replace") as f:
                raise RuntimeError("Orca said nothing: " + " ".join(f.read().split()))

    # ---- The user's side.
    def commande(self, argv, silencieux=False):
        try:
            r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return None
        if r.returncode != 0:
            return None
        return r.stdout.strip()

    def lancer(self, argv, cwd, nom, env_en_plus=None):
        env = dict(self.env)
        env.update(env_en_plus or {})
        return self._lancer_fond(argv, nom, env=env, cwd=cwd)

    def touches(self, *touches):
        t = time.time()
        subprocess.run(["xdotool", "key", "--delay", "80", *touches], env=self.env, check=True)
        return t

    def fenetre(self, titre, delai=30):
        fin = time.monotonic() + delai
        while time.monotonic() < fin:
            sortie = self.commande(["xdotool", "search", "--onlyvisible", "--name",
                                    "^" + titre + "$"])
            if sortie:
                return sortie.split()[0]
            time.sleep(0.1)
        return None

    # ---- What was spoken.
    def lire(self):
        with open(self.parole, "rb") as f:
            f.seek(self.lu)
            bloc = f.read()
        fin = bloc.rfind(b"\n") + 1
        self.lu += fin
        for ligne in bloc[:fin].decode("utf-8", "replace").splitlines():
            t, _, texte = ligne.partition("\t")
            try:
                self.lignes.append((float(t), texte))
            except ValueError:
                pass
        return self.lignes

    def marque(self):
        """The index of the next utterance."""
        self.lire()
        return len(self.lignes)

    def attendre(self, condition, delai, depuis=None):
        """The first utterance from `depuis` on meeting `condition`, waited for."""
        i = self.marque() if depuis is None else depuis
        fin = time.monotonic() + delai
        while True:
            self.lire()
            while i < len(self.lignes):
                if condition(self.lignes[i][1]):
                    return self.lignes[i]
                i += 1
            if time.monotonic() >= fin:
                return None
            time.sleep(0.05)

    def calme(self, duree=1.0, delai=30):
        """Waits until nothing has been spoken for `duree` seconds."""
        fin = time.monotonic() + delai
        n = self.marque()
        depuis = time.monotonic()
        while time.monotonic() < fin:
            time.sleep(0.1)
            m = self.marque()
            if m != n:
                n, depuis = m, time.monotonic()
            elif time.monotonic() - depuis >= duree:
                return

    def dit_depuis(self, i):
        self.lire()
        return [texte for _, texte in self.lignes[i:]]
