#!/usr/bin/env python3
"""Builds the bundled prompt corpus prompt-corpus/bench-v2/*.jsonl from Jane
Austen's six novels as shipped by the Debian package r-cran-janeaustenr
(public-domain texts from Project Gutenberg; package under the MIT licence).

The output is committed, so only developers re-run this. It is deterministic:
no randomness, no clock, no dependence on dictionary order; the same package
version gives byte-identical files.

    python3 scripts/make_corpus.py [--source DIR] [--out DIR]

Without --source the installed package's data directory is used, or, when the
package is not installed, its .deb is fetched with `apt-get download` and
unpacked into a temporary directory (R itself is not needed).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rdata_reader import read_lazyload_strings  # noqa: E402

PACKAGE = "r-cran-janeaustenr"
PACKAGE_DATA = "usr/lib/R/site-library/janeaustenr/data"

# Book order is fixed here, not taken from the data base, so that a rebuilt
# package with another member order still gives the same files.
BOOKS = [
    ("prideprejudice", "Pride and Prejudice"),
    ("sensesensibility", "Sense and Sensibility"),
    ("emma", "Emma"),
    ("mansfieldpark", "Mansfield Park"),
    ("northangerabbey", "Northanger Abbey"),
    ("persuasion", "Persuasion"),
]

# Each profile: number of distinct prompts, total prompt size in characters
# (about four characters per token), where in each book its windows start
# (a fraction of one window spacing, so profiles do not share passages), and
# its task templates. The long profiles have fewer distinct prompts to keep
# the repository small; the loader cycles them to the session count.
PROFILES = {
    "balanced": dict(count=1000, chars=1000, phase=0.0, templates=[
        "Summarise the following passage from {title} by Jane Austen in three or four "
        "sentences, naming the characters involved.\n\n{passage}",
        "Here is a passage from {title} by Jane Austen. Continue the story from where it "
        "stops for about two paragraphs, keeping the characters, the period and the "
        "narrator's voice.\n\n{passage}",
        "Answer questions about this passage from {title} by Jane Austen.\n\n{passage}\n\n"
        "Questions: Who is present in this scene? What does each of them want? What is the "
        "most important thing that happens?",
        "Rewrite the following passage from {title} in plain modern English, keeping every "
        "event and the order in which things happen.\n\n{passage}",
        "Describe the tone of this passage from {title} by Jane Austen, quote two phrases "
        "that create it and explain your choice briefly.\n\n{passage}",
        "Read this passage from {title} and write a short note, as one of the characters in "
        "it, to a friend describing what has just happened.\n\n{passage}",
    ]),
    "decode_heavy": dict(count=1000, chars=500, phase=0.2, templates=[
        "Continue this scene from {title} by Jane Austen as a long chapter of at least ten "
        "paragraphs, with dialogue, in the style of the original:\n\n{passage}",
        "Using these lines from {title} as the opening, write a complete short story of about "
        "800 words with a beginning, a turning point and an ending.\n\n{passage}",
        "Write a detailed essay of several paragraphs on what these lines from {title} show "
        "about manners, money and marriage in Jane Austen's England.\n\n{passage}",
        "Turn this passage from {title} into a scene of a stage play: list the characters, "
        "then write the full dialogue with stage directions, several pages long.\n\n{passage}",
        "Write a long letter, as one of the people in this passage from {title}, telling a "
        "close friend everything that led up to this moment and what they fear will happen "
        "next.\n\n{passage}",
    ]),
    "vision": dict(count=1000, chars=1000, phase=0.4, templates=[
        "The attached picture was proposed as an illustration for the passage below from "
        "{title} by Jane Austen. Describe the picture's colours and layout, then say in one "
        "or two sentences whether it suits the passage.\n\n{passage}",
        "Look at the attached image and read this passage from {title}. Suggest a one-sentence "
        "caption that connects what you see with what happens in the passage.\n\n{passage}",
        "Describe the attached image in detail, then name the moment in the following passage "
        "from {title} that it could best accompany, and say why.\n\n{passage}",
        "The attached image is a colour study for a book cover. Using the passage below from "
        "{title}, explain which mood the colours convey and whether the passage matches "
        "it.\n\n{passage}",
    ]),
    "prefill_heavy": dict(count=400, chars=8000, phase=0.6, templates=[
        "Read the following extract from {title} by Jane Austen, then answer the question "
        "after it.\n\n{passage}\n\nQuestion: " + q for q in [
            "In no more than three sentences, what happens in this extract?",
            "Name every character who speaks in this extract, one line each, with what they "
            "want.",
            "What is the main disagreement or misunderstanding in this extract? Answer in two "
            "sentences.",
            "Give this extract a title of at most eight words, then explain it in one "
            "sentence.",
            "Where does this extract take place, and how can you tell? Answer briefly.",
            "Quote the one sentence that best shows the narrator's irony and explain it in "
            "one sentence.",
        ]
    ]),
    "context_max": dict(count=200, chars=32000, phase=0.8, templates=[
        "The text below is a long extract, several chapters, from {title} by Jane Austen. "
        "Read all of it, then answer the question at the end.\n\n{passage}\n\nQuestion: " + q
        for q in [
            "How does the relationship between the two most prominent characters change from "
            "the beginning of the extract to its end? Answer in at most four sentences.",
            "List, in order, the five most important events of this extract, one short line "
            "each.",
            "Which character is mentioned most often, and what are the first and the last "
            "things the extract tells us about them?",
            "Summarise this extract in one paragraph of at most five sentences.",
            "Find a letter, a visit or a piece of news that arrives in this extract and say "
            "how the characters react to it; if there is none, say so.",
        ]
    ]),
}

VISION_IMAGES = [{"count": 1, "width": 336, "height": 336}]

_HEADING = re.compile(r"^(chapter|volume)\s+[0-9ivxlc]+\.?$", re.IGNORECASE)
_BREAK = re.compile(r"^[* ]+$")
_END = {"THE END", "FINIS", "Finis"}
# A sentence ends at . ! or ? (perhaps followed by closing quotes or a dash)
# and white space, unless the word is a title such as Mr. or Mrs.
_SENTENCE_END = re.compile(
    r"(?<!\bMr)(?<!\bMrs)(?<!\bDr)(?<!\bSt)(?<!\bCol)(?<!\bMessrs)[.!?][\"')]*\s+")


def paragraphs(lines):
    """The book's body as paragraphs: from the first chapter heading to the
    end mark, without headings, section breaks, footnotes and italics marks."""
    paras, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line.strip())
        elif current:
            paras.append(" ".join(current))
            current = []
    start = next(i for i, p in enumerate(paras) if _HEADING.match(p))
    body = []
    for p in paras[start:]:
        if p in _END or p == "A NOTE ON THE TEXT":
            break
        if _HEADING.match(p) or _BREAK.match(p) or p.startswith("*"):
            continue
        p = re.sub(r"\s+", " ", p.replace("_", ""))
        body.append(p)
    return body


def sentences(paras):
    """Flattens paragraphs into (text, starts_paragraph) sentence units."""
    units = []
    for p in paras:
        pos = 0
        for m in _SENTENCE_END.finditer(p):
            units.append((p[pos:m.end()].strip(), pos == 0))
            pos = m.end()
        if pos < len(p):
            units.append((p[pos:].strip(), pos == 0))
    return units


def passage_at(units, first, budget):
    """Whole sentences from `first` on, paragraph breaks kept, as long as the
    text stays within budget characters. Ends with a whole paragraph when that
    costs less than a tenth of the budget, so few passages stop mid-speech."""
    text, i, whole = "", first, ""
    while i < len(units):
        sentence, new_para = units[i]
        if new_para:
            whole = text
        sep = "" if not text else ("\n\n" if new_para else " ")
        if len(text) + len(sep) + len(sentence) > budget:
            break
        text += sep + sentence
        i += 1
    if i < len(units) and not units[i][1] and len(whole) >= 0.9 * budget:
        return whole
    return text


def window(units, target_unit, budget):
    """A passage of nearly budget characters starting at a paragraph start at
    or after target_unit (moving backwards when the book ends too soon)."""
    starts = [i for i, (_, new_para) in enumerate(units) if new_para]
    after = [s for s in starts if s >= target_unit]
    before = [s for s in starts if s < target_unit][::-1]
    for first in after + before:
        text = passage_at(units, first, budget)
        if len(text) >= 0.85 * budget:
            return text
    raise ValueError(f"no passage of {budget} characters found")


def allocate(total, weights):
    """Splits total over weights by largest remainder (ties to the earlier)."""
    whole = sum(weights)
    shares = [total * w / whole for w in weights]
    counts = [int(s) for s in shares]
    order = sorted(range(len(weights)), key=lambda i: (-(shares[i] - counts[i]), i))
    for i in order[:total - sum(counts)]:
        counts[i] += 1
    return counts


def build_profile(name, spec, books):
    lengths = [sum(len(u) for u, _ in units) for _, _, units in books]
    counts = allocate(spec["count"], lengths)
    templates = spec["templates"]
    entries = []
    for b, ((_, title, units), n) in enumerate(zip(books, counts)):
        for j in range(n):
            template = templates[(j + b) % len(templates)]
            frame = len(template.format(title=title, passage=""))
            budget = spec["chars"] - frame
            target = int((j + spec["phase"]) * len(units) / n)
            passage = window(units, target, budget)
            entries.append(((j / n, b), template.format(title=title, passage=passage)))
    # Interleave the books so every prefix of the file mixes them.
    entries.sort(key=lambda e: e[0])
    return [prompt for _, prompt in entries]


def find_source(explicit, tmp):
    if explicit:
        return explicit
    installed = "/" + PACKAGE_DATA
    if os.path.isfile(os.path.join(installed, "Rdata.rdb")):
        return installed
    print(f"{PACKAGE} is not installed; fetching its .deb with apt-get download", file=sys.stderr)
    subprocess.run(["apt-get", "download", PACKAGE], cwd=tmp, check=True)
    deb = next(f for f in sorted(os.listdir(tmp)) if f.endswith(".deb"))
    subprocess.run(["dpkg-deb", "-x", deb, "root"], cwd=tmp, check=True)
    return os.path.join(tmp, "root", PACKAGE_DATA)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", help=f"data directory of {PACKAGE} (holds Rdata.rdb)")
    parser.add_argument("--out", default=os.path.join(root, "prompt-corpus", "bench-v2"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        texts = read_lazyload_strings(find_source(args.source, tmp))
    books = [(key, title, sentences(paragraphs(texts[key]))) for key, title in BOOKS]

    os.makedirs(args.out, exist_ok=True)
    for name, spec in PROFILES.items():
        prompts = build_profile(name, spec, books)
        path = os.path.join(args.out, f"{name}.jsonl")
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            for prompt in prompts:
                record = {"prompt": prompt}
                if name == "vision":
                    record["images"] = VISION_IMAGES
                f.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n")
        sizes = [len(p) for p in prompts]
        print(f"{path}: {len(prompts)} prompts, {min(sizes)}-{max(sizes)} characters "
              f"(mean {sum(sizes) // len(sizes)}), {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
