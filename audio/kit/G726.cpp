// ITU-T G.726 ADPCM coder with uniform PCM on the linear side.
//
// Each step of the algorithm is one small function named after what it
// computes, with the recommendation's block name in its comment. Values are
// held as plain signed integers equal to the recommendation's fixed-point
// fields: a two's-complement (TC) field is its signed value, a
// sign-magnitude (SM) field is a sign flag and a magnitude. Where the
// recommendation lets a 16-bit sum wrap, Wrap16 does the same.
//
// Speed: the per-sample work is inlined into one loop per rate (a template
// on the code-word size), so that no step branches on the rate and the state
// lives in locals while a run of samples is coded. FMULT, eight times a
// sample, takes its operands apart by table lookups rather than bit scans.

#include "audio/kit/G726.h"

#include <array>

// The per-sample steps are small and must be inlined into the unrolled run
// loop, whatever the compiler's size heuristics say.
#define G726_STEP inline __attribute__((always_inline))

namespace UMC
{

namespace
{

// ---------------------------------------------------------------------------
// Tables, indexed by the code word's magnitude |I| (its sign bit dropped and,
// for a negative code word, the remaining bits inverted).

// RECONST at 16 kbit/s: log2 of the normalised quantizer output, times 128.
static const int16_t DQLN_16[2] = {116, 365};
// RECONST at 24 kbit/s; -2048 is the recommendation's "minus infinity".
static const int16_t DQLN_24[4] = {-2048, 135, 273, 373};
// RECONST at 32 kbit/s.
static const int16_t DQLN_32[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
// RECONST at 40 kbit/s.
static const int16_t DQLN_40[16] = {-2048, -66, 28, 104, 169, 224, 274, 318,
                                    358, 395, 429, 459, 488, 514, 539, 566};

// FUNCTW at 16 kbit/s: scale factor multiplier W(I), times 16.
static const int16_t W_16[2] = {-22, 439};
// FUNCTW at 24 kbit/s.
static const int16_t W_24[4] = {-4, 30, 137, 582};
// FUNCTW at 32 kbit/s.
static const int16_t W_32[8] = {-12, 18, 41, 64, 112, 198, 355, 1122};
// FUNCTW at 40 kbit/s.
static const int16_t W_40[16] = {14, 14, 24, 39, 40, 41, 58, 100,
                                 141, 179, 219, 280, 358, 440, 529, 696};

// FUNCTF at 16 kbit/s: transition weight F(I) for the speed control.
static const int16_t F_16[2] = {0, 7};
// FUNCTF at 24 kbit/s.
static const int16_t F_24[4] = {0, 1, 2, 7};
// FUNCTF at 32 kbit/s.
static const int16_t F_32[8] = {0, 0, 0, 1, 1, 1, 3, 7};
// FUNCTF at 40 kbit/s.
static const int16_t F_40[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};

// QUAN at 16 kbit/s: lowest normalised log difference DLN of each |I| >= 1.
static const int16_t DLN_DECISION_16[1] = {261};
// QUAN at 24 kbit/s.
static const int16_t DLN_DECISION_24[3] = {8, 218, 331};
// QUAN at 32 kbit/s.
static const int16_t DLN_DECISION_32[7] = {-124, 80, 178, 246, 300, 349, 400};
// QUAN at 40 kbit/s.
static const int16_t DLN_DECISION_40[15] = {-122, -16, 68, 139, 198, 250, 298, 339,
                                            378, 413, 445, 475, 502, 528, 553};

// The tables and rules of one rate. At 24, 32 and 40 kbit/s |I| = 0 is the
// zero level, and the encoder sends it as the all-ones code word, never as
// all zeros; at 16 kbit/s there is no zero level.
template <int BITS>
struct Rate;

template <>
struct Rate<2>
{
    static constexpr const int16_t* DQLN = DQLN_16;
    static constexpr const int16_t* W = W_16;
    static constexpr const int16_t* F = F_16;
    static constexpr const int16_t* DECISION = DLN_DECISION_16;
    static constexpr bool ZERO_LEVEL = false;
};

template <>
struct Rate<3>
{
    static constexpr const int16_t* DQLN = DQLN_24;
    static constexpr const int16_t* W = W_24;
    static constexpr const int16_t* F = F_24;
    static constexpr const int16_t* DECISION = DLN_DECISION_24;
    static constexpr bool ZERO_LEVEL = true;
};

template <>
struct Rate<4>
{
    static constexpr const int16_t* DQLN = DQLN_32;
    static constexpr const int16_t* W = W_32;
    static constexpr const int16_t* F = F_32;
    static constexpr const int16_t* DECISION = DLN_DECISION_32;
    static constexpr bool ZERO_LEVEL = true;
};

template <>
struct Rate<5>
{
    static constexpr const int16_t* DQLN = DQLN_40;
    static constexpr const int16_t* W = W_40;
    static constexpr const int16_t* F = F_40;
    static constexpr const int16_t* DECISION = DLN_DECISION_40;
    static constexpr bool ZERO_LEVEL = true;
};

// Reset values of the recommendation.
const int32_t YU_RESET = 544;
const int32_t YL_RESET = 34816;
// 1.0 in the 11-bit floating format (exponent 0, mantissa 32): the reset
// value of DQn and SRn.
const int32_t FLOAT_RESET = 32;

// Limits of YU (LIMB), of A2 (LIMC) and of A1 + A2 (LIMD).
const int32_t YU_MIN = 544;
const int32_t YU_MAX = 5120;
const int32_t A2_LIMIT = 12288;
const int32_t A1_A2_LIMIT = 15360;
// A2 below this means a tone (TONE), in TC.
const int32_t TONE_A2_THRESHOLD = -11776;
// Below this scale factor the speed control is forced fast (SUBTC).
const int32_t SUBTC_Y_THRESHOLD = 1536;

G726_STEP int32_t Wrap16(int32_t n)
{
    return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(n)));
}

G726_STEP int32_t Clamp(int32_t n, int32_t nLow, int32_t nHigh)
{
    return n < nLow ? nLow : (n > nHigh ? nHigh : n);
}

// -1 for a set flag, 0 for a clear one: for selecting and negating without
// branches, x ^ m - m being x or -x.
G726_STEP int32_t Mask(int32_t nFlag)
{
    return -nFlag;
}

G726_STEP int32_t Negate(int32_t n, int32_t nMask)
{
    return (n ^ nMask) - nMask;
}

// Number of significant bits; 0 for 0.
constexpr int32_t BitLength(uint32_t n)
{
    return n == 0 ? 0 : 32 - __builtin_clz(n);
}

// The floating format of FLOATA and FLOATB: the exponent is the magnitude's
// bit length and the mantissa its top six bits (1.0 = 32 for a zero
// magnitude).
constexpr int32_t FloatExponent(int32_t nMagnitude)
{
    return BitLength(static_cast<uint32_t>(nMagnitude));
}

constexpr int32_t FloatMantissa(int32_t nMagnitude)
{
    return nMagnitude == 0 ? 1 << 5 : (nMagnitude << 6) >> FloatExponent(nMagnitude);
}

constexpr std::array<uint16_t, 8192> MakeCoefficientFloatTable()
{
    std::array<uint16_t, 8192> table{};
    for (int32_t nMag = 0; nMag < 8192; ++nMag)
        table[nMag] = static_cast<uint16_t>(((FloatMantissa(nMag) & 31) << 5) | (FloatExponent(nMag) << 10));
    return table;
}

// FMULT: a predictor coefficient's 13-bit magnitude -> the low five bits of
// its mantissa (the top one is always set) in bits 5..9 and its exponent in
// bits 10..13, ready to index MANTISSA_PRODUCT.
static const std::array<uint16_t, 8192> COEFFICIENT_FLOAT = MakeCoefficientFloatTable();

constexpr std::array<int32_t, 1024> MakeMantissaProductTable()
{
    std::array<int32_t, 1024> table{};
    for (int32_t nCoefMant = 32; nCoefMant < 64; ++nCoefMant)
        for (int32_t nSignalMant = 32; nSignalMant < 64; ++nSignalMant)
            table[((nCoefMant & 31) << 5) | (nSignalMant & 31)] = ((nCoefMant * nSignalMant + 48) >> 4) << 9;
    return table;
}

// FMULT: the two 6-bit mantissas (low five bits of each) -> their product
// rounded to eight bits, times 2^9.
static const std::array<int32_t, 1024> MANTISSA_PRODUCT = MakeMantissaProductTable();

// A delayed signal (DQn or SRn) while a run is coded: the floating format
// taken apart the way FMULT uses it.
struct DelayedFloat
{
    uint32_t nMant;     // low five bits of the mantissa
    int32_t nShift;     // 28 - exponent: scales a product down to 16 bits
    int32_t nSignMask;  // -1 negative, 0 positive
};

const int32_t FLOAT_SHIFT_BASE = 28;

G726_STEP DelayedFloat MakeDelayedFloat(int32_t nSign, int32_t nMagnitude)
{
    return {static_cast<uint32_t>(FloatMantissa(nMagnitude) & 31), FLOAT_SHIFT_BASE - FloatExponent(nMagnitude),
            Mask(nSign)};
}

G726_STEP DelayedFloat UnpackFloat(int32_t nFloat11)
{
    return {static_cast<uint32_t>(nFloat11 & 31), FLOAT_SHIFT_BASE - ((nFloat11 >> 6) & 15),
            Mask((nFloat11 >> 10) & 1)};
}

G726_STEP int32_t PackFloat(const DelayedFloat& f)
{
    return ((f.nSignMask & 1) << 10) | ((FLOAT_SHIFT_BASE - f.nShift) << 6) | 32 | static_cast<int32_t>(f.nMant);
}

// FMULT: a predictor coefficient (16 bits TC) times a delayed signal; the
// product in 16 bits TC. The product of the mantissas, rounded to eight bits,
// is scaled by 2^(exponents - 19).
G726_STEP int32_t FloatMultiply(int32_t nCoefficient, const DelayedFloat& f)
{
    const int32_t nCoefSignMask = nCoefficient >> 31;
    const uint32_t nCoefMag = static_cast<uint32_t>(Negate(nCoefficient >> 2, nCoefSignMask)) & 8191;
    const uint32_t nCoefFloat = COEFFICIENT_FLOAT[nCoefMag];
    const int32_t nProduct = MANTISSA_PRODUCT[(nCoefFloat & 1023) | f.nMant];
    const int32_t nMag = (nProduct >> (f.nShift - static_cast<int32_t>(nCoefFloat >> 10))) & 32767;
    return Negate(nMag, nCoefSignMask ^ f.nSignMask);
}

// LIMA: the speed control parameter AL from AP.
G726_STEP int32_t SpeedControl(int32_t nAP)
{
    return nAP >= 256 ? 64 : nAP >> 2;
}

// MIX: the quantizer scale factor Y, AL parts of YU and (64 - AL) of YL.
G726_STEP int32_t ScaleFactor(int32_t nYU, int32_t nYL, int32_t nAL)
{
    const int32_t nYLShort = nYL >> 6;
    const int32_t nDif = nYU - nYLShort;
    const int32_t nDifSignMask = nDif >> 31;
    const int32_t nProd = Negate((Negate(nDif, nDifSignMask) * nAL) >> 6, nDifSignMask);
    return (nYLShort + nProd) & 8191;
}

// ADDA and ANTILOG: the quantized difference signal's magnitude from the
// reconstructed log value DQLN and the scale factor; 0 for a negative log.
G726_STEP int32_t DifferenceMagnitude(int32_t nDQLN, int32_t nY)
{
    const int32_t nDQL = nDQLN + (nY >> 2);
    const int32_t nPositiveMask = ~(nDQL >> 31);
    const int32_t nDQLP = nDQL & nPositiveMask;
    const int32_t nDEX = (nDQLP >> 7) & 15;
    const int32_t nDQT = (1 << 7) + (nDQLP & 127);
    return ((nDQT << 7) >> (14 - nDEX)) & nPositiveMask;
}

// TRANS: a transition from a tone, when a tone was detected and DQ exceeds
// 3/4 of the threshold derived from YL.
G726_STEP int32_t TransitionDetected(int32_t nTD, int32_t nYL, int32_t nDQMag)
{
    if (nTD == 0)
        return 0;
    const int32_t nYLInt = nYL >> 15;
    const int32_t nYLFrac = (nYL >> 10) & 31;
    const int32_t nThr2 = nYLInt > 9 ? 31 << 10 : (32 + nYLFrac) << nYLInt;
    const int32_t nDQThr = (nThr2 + (nThr2 >> 1)) >> 1;
    return nDQMag > nDQThr;
}

// UPA2 and LIMC: the next A2.
G726_STEP int32_t NextA2(int32_t nA1, int32_t nA2, int32_t nPKS1, int32_t nPKS2, int32_t nSigPK)
{
    int32_t nGain = 0;
    if (!nSigPK)
    {
        const int32_t nFA = Negate(Clamp(nA1, -8191, 8191) * 4, Mask(nPKS1 ^ 1));
        nGain = (Negate(16384, Mask(nPKS2)) + nFA) >> 7;
    }
    return Clamp(nA2 + nGain - (nA2 >> 7), -A2_LIMIT, A2_LIMIT);
}

// UPA1 and LIMD: the next A1, given the next A2.
G726_STEP int32_t NextA1(int32_t nA1, int32_t nA2Next, int32_t nPKS1, int32_t nSigPK)
{
    const int32_t nGain = Negate(192, Mask(nPKS1)) & Mask(nSigPK ^ 1);
    const int32_t nLimit = A1_A2_LIMIT - nA2Next;
    return Clamp(nA1 + nGain - (nA1 >> 8), -nLimit, nLimit);
}

// UPB and XOR: the next Bn, with the leak 2^-9 at 40 kbit/s and 2^-8 else.
// nGain is +-2^-7 by the sign of DQ (0 when DQ is 0); it is negated when
// DQn has the other sign.
template <int BITS>
G726_STEP int32_t NextB(int32_t nB, int32_t nGain, const DelayedFloat& dqn)
{
    const int32_t nLeak = nB >> (BITS == 5 ? 9 : 8);
    return Wrap16(nB + Negate(nGain, dqn.nSignMask) - nLeak);
}

// FILTD and LIMB: the next YU from W(I) (times 32) and Y.
G726_STEP int32_t NextYU(int32_t nWI32, int32_t nY)
{
    const int32_t nYUT = nY + ((nWI32 - nY) >> 5);
    return Clamp(nYUT, YU_MIN, YU_MAX);
}

// FILTE: the next YL from the next YU.
G726_STEP int32_t NextYL(int32_t nYL, int32_t nYUNext)
{
    return (nYL + nYUNext + ((-nYL) >> 6)) & 524287;
}

// SUBTC: AX, 1 when the short- and long-term means of F(I) differ much, the
// scale factor is small or a tone is present.
G726_STEP int32_t SpeedControlTarget(int32_t nDMS, int32_t nDML, int32_t nTD, int32_t nY)
{
    const int32_t nDif = (nDMS << 2) - nDML;
    const int32_t nDifMag = Negate(nDif, nDif >> 31);
    return (nY < SUBTC_Y_THRESHOLD) | nTD | (nDifMag >= (nDML >> 3));
}

// LOG: the difference signal D into its log magnitude DL (exponent and a
// 7-bit mantissa).
G726_STEP int32_t LogMagnitude(int32_t nDMag)
{
    const int32_t nExp = nDMag == 0 ? 0 : BitLength(static_cast<uint32_t>(nDMag)) - 1;
    const int32_t nMant = ((nDMag << 7) >> nExp) & 127;
    return (nExp << 7) + nMant;
}

// QUAN: |I| from the normalised log difference DLN.
template <int BITS>
G726_STEP int32_t QuantizeMagnitude(int32_t nDLN)
{
    const int32_t nLevels = 1 << (BITS - 1);
    int32_t nMagnitude = 0;
    while (nMagnitude < nLevels - 1 && nDLN >= Rate<BITS>::DECISION[nMagnitude])
        ++nMagnitude;
    return nMagnitude;
}

// What the decoder needs of one code word, looked up once per sample.
struct CodeWord
{
    int32_t nDQLN;  // RECONST
    int32_t nWI32;  // FUNCTW, times 32 as FILTD uses it
    int32_t nFI;    // FUNCTF
    int32_t nSign;  // the code word's sign bit
};

template <int BITS>
constexpr std::array<CodeWord, (1 << BITS)> MakeCodeWordTable()
{
    std::array<CodeWord, (1 << BITS)> table{};
    const int32_t nMagnitudeMask = (1 << (BITS - 1)) - 1;
    for (int32_t nI = 0; nI < (1 << BITS); ++nI)
    {
        // A negative code word carries its magnitude inverted.
        const int32_t nSign = nI >> (BITS - 1);
        const int32_t nMagnitude = (nSign ? ~nI : nI) & nMagnitudeMask;
        table[nI].nDQLN = Rate<BITS>::DQLN[nMagnitude];
        table[nI].nWI32 = Rate<BITS>::W[nMagnitude] * 32;
        table[nI].nFI = Rate<BITS>::F[nMagnitude];
        table[nI].nSign = nSign;
    }
    return table;
}

// RECONST, FUNCTW, FUNCTF at 16 kbit/s, by code word.
static const std::array<CodeWord, 4> CODE_WORDS_16 = MakeCodeWordTable<2>();
// The same at 24 kbit/s.
static const std::array<CodeWord, 8> CODE_WORDS_24 = MakeCodeWordTable<3>();
// The same at 32 kbit/s.
static const std::array<CodeWord, 16> CODE_WORDS_32 = MakeCodeWordTable<4>();
// The same at 40 kbit/s.
static const std::array<CodeWord, 32> CODE_WORDS_40 = MakeCodeWordTable<5>();

template <int BITS>
G726_STEP const CodeWord& LookUpCodeWord(int32_t nI)
{
    if (BITS == 2)
        return CODE_WORDS_16[nI];
    if (BITS == 3)
        return CODE_WORDS_24[nI];
    if (BITS == 4)
        return CODE_WORDS_32[nI];
    return CODE_WORDS_40[nI];
}

// The state in locals while a run of samples is coded.
//
// The delay lines DQ1..DQ6, SR1..SR2 and PK1..PK2 are rings, so that no value
// moves when a sample enters them: the run is unrolled six samples at a time
// and each step is compiled for its phase P, at which delay n of the six-long
// ring sits in slot (P + n - 1) % 6 (of the two-long rings, (P + n - 1) % 2).
// The next sample's phase is (P + 5) % 6; its delay 1 is the slot that held
// delay 6.
//
// The predictor of the next sample (FMULT, ACCUM) is computed right where
// each coefficient is updated, while the coefficient is at hand.
template <int BITS>
class Coder
{
public:
    explicit Coder(const G726State& s)
        : m_nYU(s.nYU), m_nYL(s.nYL), m_nDMS(s.nDMS), m_nDML(s.nDML), m_nAP(s.nAP),
          m_nA1(s.anA[0]), m_nA2(s.anA[1]), m_nTD(s.nTD)
    {
        for (int i = 0; i < 6; ++i)
        {
            m_anB[i] = s.anB[i];
            m_aDQ[i] = UnpackFloat(s.anDQ[i]);
        }
        for (int i = 0; i < 2; ++i)
        {
            m_aSR[i] = UnpackFloat(s.anSR[i]);
            m_anPK[i] = s.anPK[i];
        }
        // FMULT, ACCUM: the estimate for the first sample, at phase 0.
        int32_t nSEZI = 0;
        for (int i = 0; i < 6; ++i)
            nSEZI += FloatMultiply(m_anB[i], m_aDQ[i]);
        SetEstimate(nSEZI, FloatMultiply(m_nA1, m_aSR[0]) + FloatMultiply(m_nA2, m_aSR[1]));
        m_nY = ScaleFactor(m_nYU, m_nYL, SpeedControl(m_nAP));
    }

    // Writes the state back after a run that ended at the given phase.
    void Store(G726State& s, int nPhase) const
    {
        s.nYU = m_nYU;
        s.nYL = m_nYL;
        s.nDMS = m_nDMS;
        s.nDML = m_nDML;
        s.nAP = m_nAP;
        s.anA[0] = m_nA1;
        s.anA[1] = m_nA2;
        s.nTD = m_nTD;
        for (int i = 0; i < 6; ++i)
        {
            s.anB[i] = m_anB[i];
            s.anDQ[i] = PackFloat(m_aDQ[(nPhase + i) % 6]);
        }
        for (int i = 0; i < 2; ++i)
        {
            s.anSR[i] = PackFloat(m_aSR[(nPhase + i) % 2]);
            s.anPK[i] = m_anPK[(nPhase + i) % 2];
        }
    }

    // SUBTA, LOG, SUBTB, QUAN: the code word for one 14-bit input sample.
    G726_STEP int32_t Quantize(int32_t nSL) const
    {
        const int32_t nD = nSL - m_nSE;
        const int32_t nDS = nD < 0;
        const int32_t nDLN = LogMagnitude(nDS ? -nD : nD) - (m_nY >> 2);
        const int32_t nMagnitude = QuantizeMagnitude<BITS>(nDLN);
        const int32_t nMask = (1 << BITS) - 1;
        if (nDS)
            return nMask - nMagnitude;
        if (Rate<BITS>::ZERO_LEVEL && nMagnitude == 0)
            return nMask;
        return nMagnitude;
    }

    // RECONST through DELAY for one code word at phase P, then the estimate
    // and scale factor of the next sample; returns SR, 16 bits TC.
    template <int P>
    G726_STEP int32_t Update(int32_t nI)
    {
        const CodeWord& code = LookUpCodeWord<BITS>(nI);
        const int32_t nDQMag = DifferenceMagnitude(code.nDQLN, m_nY);
        const int32_t nDQSignMask = Mask(code.nSign);
        const int32_t nDQ = Negate(nDQMag, nDQSignMask);

        // ADDB: reconstructed signal; ADDC: sign of the zero-predicted part.
        const int32_t nSR = Wrap16(nDQ + m_nSE);
        const int32_t nDQSEZ = Wrap16(nDQ + m_nSEZ);
        const int32_t nPK0 = nDQSEZ < 0;
        const int32_t nSigPK = nDQSEZ == 0;

        // TRANS; TRIGB clears the predictor on a transition (nKeep 0).
        const int32_t nTR = TransitionDetected(m_nTD, m_nYL, nDQMag);
        const int32_t nKeep = ~Mask(nTR);

        // UPA2, LIMC, UPA1, LIMD, TONE.
        const int32_t nPKS1 = nPK0 ^ m_anPK[P % 2];
        const int32_t nPKS2 = nPK0 ^ m_anPK[(P + 1) % 2];
        const int32_t nA2P = NextA2(m_nA1, m_nA2, nPKS1, nPKS2, nSigPK);
        const int32_t nTDP = nA2P < TONE_A2_THRESHOLD;
        m_nA1 = NextA1(m_nA1, nA2P, nPKS1, nSigPK) & nKeep;
        m_nA2 = nA2P & nKeep;
        m_nTD = nTDP & nKeep;

        // FUNCTW, FILTD, LIMB, FILTE: scale factor adaptation.
        m_nYU = NextYU(code.nWI32, m_nY);
        m_nYL = NextYL(m_nYL, m_nYU);

        // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA: adaptation speed control.
        m_nDMS += ((code.nFI << 9) - m_nDMS) >> 5;
        m_nDML += ((code.nFI << 11) - m_nDML) >> 7;
        const int32_t nAX = SpeedControlTarget(m_nDMS, m_nDML, nTDP, m_nY);
        m_nAP = nTR ? 256 : m_nAP + (((nAX << 9) - m_nAP) >> 4);

        // UPB with the current DQn, then FLOATA and DELAY: the new DQ takes the
        // slot of DQ6 once B6 is done with it. Each new Bn goes straight into
        // the next sample's FMULT with its DQn there, slot (P + n - 2) % 6.
        const int32_t nGain = Negate(128, nDQSignMask) & Mask(nDQMag != 0);
        m_anB[5] = NextB<BITS>(m_anB[5], nGain, m_aDQ[(P + 5) % 6]) & nKeep;
        m_aDQ[(P + 5) % 6] = MakeDelayedFloat(code.nSign, nDQMag);
        int32_t nSEZI = FloatMultiply(m_anB[5], m_aDQ[(P + 4) % 6]);
        nSEZI += NextBAndProduct<P, 0>(nGain, nKeep);
        nSEZI += NextBAndProduct<P, 1>(nGain, nKeep);
        nSEZI += NextBAndProduct<P, 2>(nGain, nKeep);
        nSEZI += NextBAndProduct<P, 3>(nGain, nKeep);
        nSEZI += NextBAndProduct<P, 4>(nGain, nKeep);

        // FLOATB, DELAY: the new SR takes the slot of SR2.
        const int32_t nSRSign = nSR < 0;
        const int32_t nPoles = FloatMultiply(m_nA2, m_aSR[P % 2]);
        m_aSR[(P + 1) % 2] = MakeDelayedFloat(nSRSign, Negate(nSR, Mask(nSRSign)) & 32767);
        m_anPK[(P + 1) % 2] = nPK0;
        SetEstimate(nSEZI, nPoles + FloatMultiply(m_nA1, m_aSR[(P + 1) % 2]));
        m_nY = ScaleFactor(m_nYU, m_nYL, SpeedControl(m_nAP));
        return nSR;
    }

private:
    // UPB for B(K+1) at phase P, and its product with the next sample's
    // DQ(K+1).
    template <int P, int K>
    G726_STEP int32_t NextBAndProduct(int32_t nGain, int32_t nKeep)
    {
        m_anB[K] = NextB<BITS>(m_anB[K], nGain, m_aDQ[(P + K) % 6]) & nKeep;
        return FloatMultiply(m_anB[K], m_aDQ[(P + K + 5) % 6]);
    }

    // ACCUM: SE and SEZ, 15 bits TC, from the sums of the zero and pole
    // products.
    G726_STEP void SetEstimate(int32_t nZeros, int32_t nPoles)
    {
        const int32_t nSEZI = Wrap16(nZeros);
        m_nSEZ = nSEZI >> 1;
        m_nSE = Wrap16(nSEZI + nPoles) >> 1;
    }

    int32_t m_nYU, m_nYL, m_nDMS, m_nDML, m_nAP;
    int32_t m_nA1, m_nA2;
    int32_t m_nTD;
    int32_t m_anB[6];
    DelayedFloat m_aDQ[6];  // ring
    DelayedFloat m_aSR[2];  // ring
    int32_t m_anPK[2];      // ring
    // The current sample's estimate and scale factor.
    int32_t m_nSE = 0, m_nSEZ = 0, m_nY = 0;
};

// SR as a 16-bit linear sample: shifted up by two to scale the 14-bit
// uniform range to 16 bits, keeping the low 16 bits where SR lies beyond
// 14 bits (as the conformance references do).
G726_STEP int16_t ToLinear(int32_t nSR)
{
    return static_cast<int16_t>(static_cast<uint16_t>(nSR * 4));
}

template <int BITS>
struct DecodeStep
{
    const uint8_t* pCodes;
    int16_t* pDst;

    template <int P>
    G726_STEP void Run(Coder<BITS>& coder, size_t i) const
    {
        pDst[i] = ToLinear(coder.template Update<P>(pCodes[i] & ((1 << BITS) - 1)));
    }
};

template <int BITS>
struct EncodeStep
{
    const int16_t* pSrc;
    uint8_t* pCodes;

    template <int P>
    G726_STEP void Run(Coder<BITS>& coder, size_t i) const
    {
        // The 16-bit sample's top 14 bits are the uniform PCM input SL.
        const int32_t nI = coder.Quantize(pSrc[i] >> 2);
        coder.template Update<P>(nI);
        pCodes[i] = static_cast<uint8_t>(nI);
    }
};

// Codes n samples with the step, six phases at a time, and stores the state.
template <int BITS, class STEP>
void CodeRun(G726State& s, size_t n, const STEP& step)
{
    Coder<BITS> coder(s);
    size_t i = 0;
    for (; i + 6 <= n; i += 6)
    {
        step.template Run<0>(coder, i);
        step.template Run<5>(coder, i + 1);
        step.template Run<4>(coder, i + 2);
        step.template Run<3>(coder, i + 3);
        step.template Run<2>(coder, i + 4);
        step.template Run<1>(coder, i + 5);
    }
    // The phase after the remaining r samples is (6 - r) % 6.
    const size_t nRest = n - i;
    if (nRest > 0)
        step.template Run<0>(coder, i);
    if (nRest > 1)
        step.template Run<5>(coder, i + 1);
    if (nRest > 2)
        step.template Run<4>(coder, i + 2);
    if (nRest > 3)
        step.template Run<3>(coder, i + 3);
    if (nRest > 4)
        step.template Run<2>(coder, i + 4);
    coder.Store(s, static_cast<int>((6 - nRest) % 6));
}

bool IsValidBits(int32_t nBits)
{
    return nBits >= 2 && nBits <= 5;
}

}  // namespace

size_t G726GetStateSize()
{
    return sizeof(G726State);
}

Status G726Init(G726State* pState, int nBitRate)
{
    if (pState == nullptr)
        return UMC_ERR_NULL_PTR;
    if (nBitRate % 8000 != 0 || !IsValidBits(nBitRate / 8000))
        return UMC_ERR_FAILED;
    pState->nBits = nBitRate / 8000;
    return G726Reset(pState);
}

Status G726Reset(G726State* pState)
{
    if (pState == nullptr)
        return UMC_ERR_NULL_PTR;
    if (!IsValidBits(pState->nBits))
        return UMC_ERR_NOT_INITIALIZED;
    pState->nYU = YU_RESET;
    pState->nYL = YL_RESET;
    pState->nDMS = 0;
    pState->nDML = 0;
    pState->nAP = 0;
    for (int i = 0; i < 2; ++i)
    {
        pState->anA[i] = 0;
        pState->anSR[i] = FLOAT_RESET;
        pState->anPK[i] = 0;
    }
    for (int i = 0; i < 6; ++i)
    {
        pState->anB[i] = 0;
        pState->anDQ[i] = FLOAT_RESET;
    }
    pState->nTD = 0;
    return UMC_OK;
}

Status G726Decode(G726State* pState, const uint8_t* pCodes, int16_t* pDst, size_t n)
{
    if (pState == nullptr || ((pCodes == nullptr || pDst == nullptr) && n != 0))
        return UMC_ERR_NULL_PTR;
    switch (pState->nBits)
    {
    case 2: CodeRun<2>(*pState, n, DecodeStep<2>{pCodes, pDst}); break;
    case 3: CodeRun<3>(*pState, n, DecodeStep<3>{pCodes, pDst}); break;
    case 4: CodeRun<4>(*pState, n, DecodeStep<4>{pCodes, pDst}); break;
    case 5: CodeRun<5>(*pState, n, DecodeStep<5>{pCodes, pDst}); break;
    default: return UMC_ERR_NOT_INITIALIZED;
    }
    return UMC_OK;
}

Status G726Encode(G726State* pState, const int16_t* pSrc, uint8_t* pCodes, size_t n)
{
    if (pState == nullptr || ((pSrc == nullptr || pCodes == nullptr) && n != 0))
        return UMC_ERR_NULL_PTR;
    switch (pState->nBits)
    {
    case 2: CodeRun<2>(*pState, n, EncodeStep<2>{pSrc, pCodes}); break;
    case 3: CodeRun<3>(*pState, n, EncodeStep<3>{pSrc, pCodes}); break;
    case 4: CodeRun<4>(*pState, n, EncodeStep<4>{pSrc, pCodes}); break;
    case 5: CodeRun<5>(*pState, n, EncodeStep<5>{pSrc, pCodes}); break;
    default: return UMC_ERR_NOT_INITIALIZED;
    }
    return UMC_OK;
}

}  // namespace UMC
