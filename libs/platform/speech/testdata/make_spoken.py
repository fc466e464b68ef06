# Makes the speech fixture: make_spoken.py OUT GAP_SECS IN.wav... (see README.md).
import struct, sys, wave, math
def read(path):
    w = wave.open(path, 'rb'); n = w.getnframes(); r = w.getframerate()
    return r, list(struct.unpack('<%dh' % n, w.readframes(n)))
def lowpass(d, r, cut=7200, taps=63):
    fc = cut / r; m = taps // 2
    h = [(2*fc if k == 0 else math.sin(2*math.pi*fc*k)/(math.pi*k)) * (0.54 - 0.46*math.cos(2*math.pi*(k+m)/(taps-1))) for k in range(-m, m+1)]
    out = []
    n = len(d)
    for i in range(n):
        s = 0.0
        for k in range(-m, m+1):
            j = i - k
            if 0 <= j < n: s += h[k+m] * d[j]
        out.append(s)
    return out
def resample(r, d, to=16000):
    n = int(len(d) * to / r); out = []
    for i in range(n):
        x = i * r / to; j = int(x); f = x - j
        a = d[j]; b = d[j+1] if j+1 < len(d) else a
        out.append(max(-32768, min(32767, int(round(a + (b - a) * f)))))
    return out
def trim(d, thr=200):
    s = 0
    while s < len(d) and abs(d[s]) < thr: s += 1
    e = len(d)
    while e > s and abs(d[e-1]) < thr: e -= 1
    return d[max(0,s-1600):min(len(d),e+1600)]
out = []
gap = [0] * int(16000 * float(sys.argv[2]))
for p in sys.argv[3:]:
    r, d = read(p)
    if out: out += gap
    out += trim(resample(r, lowpass(d, r)))
w = wave.open(sys.argv[1], 'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
w.writeframes(struct.pack('<%dh' % len(out), *out)); w.close()
