"""Where the DIA road and the DbgHelp road may build different databases, as data.

BY_DESIGN lists what the two back-ends are made to do differently; PENDING_MENDS lists known
faults of one road not mended yet, each naming the fault (an entry goes with its mend). Each entry names the areas it covers, says why in plain words and
tests one difference (road_agreement.Difference) for the exact shape it explains; a
difference of another shape in the same area is still a fault.

RENAMINGS are the differences of naming that run through every area (a type's name is a key
of structures, a word of declarations, bytes of type strings): they rewrite one road's dump
before the comparison, so that the records behind the names are still compared."""
import re


class Missing:
    def __repr__(self):
        return "MISSING"


MISSING = Missing()


class Entry:
    def __init__(self, name, areas, reason, test):
        self.name, self.areas, self.reason, self.test = name, frozenset(areas), reason, test


class Renaming:
    def __init__(self, name, road, reason, names):
        self.name, self.road, self.reason, self.names = name, road, reason, names


# --- differences by design: what the tests look at ---------------------------------------------

def segment_type(d, address):
    for (start,), s in d.views["DIA"]["segments"].items():
        if start <= address < s["end"]:
            return s["type"]
    return None


EXTERN_SEGMENT = 1  # a segment of external definitions (the import slots)


def item_end(d, road, address):
    """Where the host's item at the address ends (an undefined byte is an item of one)."""
    item = d.views[road]["items"].get((address,))
    return address + (item["size"] if item else 1)


QUALIFIER = re.compile(r"\b(?:const|volatile)\b ?")


def without_qualifiers(text):
    return QUALIFIER.sub("", text)


def qualifiers_only(dia, dbghelp):
    """The DIA text says const or volatile where the DbgHelp text does not, and nothing else
    (a name from the PDB, such as a template's, may hold the words on both roads)."""
    return (isinstance(dia, str) and isinstance(dbghelp, str)
            and len(QUALIFIER.findall(dia)) > len(QUALIFIER.findall(dbghelp))
            and without_qualifiers(dia) == without_qualifiers(dbghelp))


def qualifier_bits_only(dia, dbghelp):
    """Two type strings of one length whose bytes differ only by the const (0x40) and volatile
    (0x80) bits that the DIA string sets on a type byte."""
    a, b = dia.split(), dbghelp.split()
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        x, y = int(x, 16), int(y, 16)
        if x != y and (x & ~0xC0 != y or y & 0xC0):
            return False
    return True


def const_volatile(d):
    if d.field in ("declaration", "name"):
        return qualifiers_only(d.dia, d.dbghelp)
    if d.field == "type":
        return (qualifier_bits_only(d.dia, d.dbghelp)
                and qualifiers_only(d.dia_record.get("declaration"), d.dbghelp_record.get("declaration")))
    return False


OFFSET_FORM = "02 00 00 00 00 FF FF FF FF"  # operand info of a pointer shown as an offset
REFERENCED_FLAG = 0x1000


def referenced_by_dia_pointer(d, address):
    """Whether only DIA's pointer items refer to the address (an offset from a slot)."""
    dia, dbghelp = d.views["DIA"]["xrefs"], d.views["DbgHelp"]["xrefs"]
    ours = {k for k in dia if k[1] == address and k[2] == "offset"}
    return bool(ours) and not ours & set(dbghelp) and \
        not any(k[1] == address for k in dbghelp)


def idata_pointer(d):
    address = d.key[0]
    if segment_type(d, address) != EXTERN_SEGMENT:
        return False
    if d.area == "items":
        if d.field == "opinfo0":  # the same item, without the offset form of the pointer
            return d.dbghelp is MISSING and d.dia.startswith(OFFSET_FORM)
        if d.field is None:  # a public symbol's dword among the slots (the linker's null thunk data)
            return (d.dbghelp is MISSING and isinstance(d.dia, dict)
                    and str(d.dia.get("opinfo0", "")).startswith(OFFSET_FORM))
        if d.field == "flags":  # an item only DIA's pointers refer to is not marked referenced
            return (d.dia ^ d.dbghelp == REFERENCED_FLAG and d.dia & REFERENCED_FLAG
                    and referenced_by_dia_pointer(d, address))
        return False
    if d.area == "xrefs":  # and so without the reference it makes
        return d.dbghelp is MISSING and d.key[2] == "offset"
    return False


def first_instruction_range(d):
    if d.field != "end":
        return False
    start = d.key[0]
    # the item as it was when the lines were attached: before the auto-analysis, an address
    # not yet made code is a byte of its own
    return (d.dbghelp in (item_end(d, "DbgHelp", start), start + 1) and d.dia > d.dbghelp
            and d.dia_record["file"] == d.dbghelp_record["file"])


def dia_library_list(d):
    node = d.key[0]
    return node == "<node $ lnm lastlibs>" and d.field is None and d.dbghelp is MISSING


def frame_of_untyped_function(d):
    """DbgHelp prepares a frame for every function before it asks for its scope; DIA skips a
    function without type or scope data before that."""
    if d.field is not None or d.dia is not None or d.dbghelp in (None, MISSING):
        return False
    start = d.key[0]
    members = [k for k in d.views["DbgHelp"]["frame_members"] if k[0] == start]
    return d.dbghelp["size"] == 0 and not members


FORMAL = re.compile(r"\b__formal\$[0-9a-f]{8}\b")
# DbgHelp's frame renames the first of two parameters named __formal as two locals of one
# name: __formal_2; DIA's names differ by their ids and never clash.
FORMAL_CLASH = re.compile(r"\b__formal_\d+\b")


def canonical_text(text):
    """A declaration or name as the DbgHelp road writes it: no qualifiers, and a parameter
    without a name of its own named __formal."""
    if not isinstance(text, str):
        return text
    return FORMAL_CLASH.sub("__formal", FORMAL.sub("__formal", without_qualifiers(text)))


def same_canonical(dia, dbghelp):
    return canonical_text(dia) == canonical_text(dbghelp)


def formal_or_qualifiers(d):
    """DIA names an unnamed parameter __formal$<id> (the DbgHelp road keeps __formal) and
    writes const and volatile; nothing else differs."""
    if d.field in ("declaration", "name"):
        return d.dia != d.dbghelp and same_canonical(d.dia, d.dbghelp)
    if d.field == "type":
        return (qualifier_bits_only(d.dia, d.dbghelp)
                and same_canonical(d.dia_record.get("declaration"), d.dbghelp_record.get("declaration")))
    return False


CLASH_SUFFIX = re.compile(r"^(.+)_(\d+)$")


def local_name(f, name):
    """The PDB local a frame member's name stands for: the name itself, or the name without
    the _<n> a clash of two locals of one name gives it."""
    m = CLASH_SUFFIX.match(name)
    return m.group(1) if m and m.group(1) in f.outer | f.nested else name


def outermost_scope_only(d):
    """A local of a block nested in the function, which DIA lists and DbgHelp does not. When
    it has the name of another local, DIA renames one of the two with _<n>."""
    f = d.pdb.functions.get(d.key[0])
    if f is None or not f.nested:
        return False
    if d.field is None:
        return d.dbghelp is MISSING and local_name(f, d.dia["name"]) in f.nested
    if d.field in ("name", "declaration"):
        theirs, ours = d.dbghelp_record["name"], d.dia_record["name"]
        return (ours != theirs and local_name(f, ours) == theirs and theirs in f.nested
                and re.sub(r"\b%s\b" % re.escape(theirs), ours, d.dbghelp) == d.dia)
    return False


def frame_of_outermost_scope(d):
    """A frame ends where its last member does: DbgHelp's, of the function's own scope, ends
    before the locals of nested blocks that DIA's holds past them (an empty frame of size 0
    where every local lies in a nested block)."""
    if d.field != "size" or not isinstance(d.dia, int) or not isinstance(d.dbghelp, int) or d.dia <= d.dbghelp:
        return False
    start = d.key[0]
    f = d.pdb.functions.get(start)
    if f is None or not f.nested:
        return False
    theirs = {k for k in d.views["DbgHelp"]["frame_members"] if k[0] == start}
    extra = [r for k, r in d.views["DIA"]["frame_members"].items() if k[0] == start and k not in theirs]
    return bool(extra) and all(local_name(f, r["name"]) in f.nested for r in extra)


DIA_REGISTER_LINE = re.compile(r"^Enregistered (\w+) ([\w()]+)=(\S+) <([0-9A-F]{8})-[0-9A-F]{8}>$")
DBGHELP_REGISTER_LINE = re.compile(r"^([\w()]+)=(\S+) \(([A-Z|]+)\)$")


def register_lines(d):
    """The function comment lists the register variables, each road in its own words: DIA
    "Enregistered <kind> <register>=<name> <scope>", DbgHelp "<register>=<name> (<flags>)"; the
    same variables, but for those of nested blocks (a scope that starts inside the function),
    which DbgHelp does not see."""
    if d.field != "comment":
        return False
    f = d.pdb.functions.get(d.key[0])
    dia, dbghelp = [], []
    for line in d.dia.split("\n") if d.dia else ():
        m = DIA_REGISTER_LINE.match(line)
        if not m:
            return False
        if int(m.group(4), 16) != d.key[0]:
            if f is None or m.group(3) not in f.nested:
                return False
            continue
        dia.append((m.group(2), m.group(3), m.group(1) == "Param"))
    for line in d.dbghelp.split("\n") if d.dbghelp else ():
        m = DBGHELP_REGISTER_LINE.match(line)
        if not m:
            return False
        dbghelp.append((m.group(1), m.group(2), "PARAMETER" in m.group(3).split("|")))
    return dia == dbghelp


NAME_FLAG = 0x4000


def copy_of(name, names):
    """Whether name is one of names, or a copy's name of one: the host keeps a name at one
    address, and a further address of that name is named <name>_<n>."""
    if name is None:
        return False
    m = CLASH_SUFFIX.match(name)
    return name in names or (m is not None and m.group(1) in names)


def label_in_function(d):
    """DIA's symbols table holds the code labels inside functions; DbgHelp's module-wide
    enumeration lists what the compilands hold, and a label inside a function is not there."""
    address = d.key[0]
    labels = d.pdb.labels.get(address, ())
    has_name = d.views["DbgHelp"]["names"].get((address,)) is None and \
        copy_of(d.views["DIA"]["names"].get((address,), {}).get("name"), labels)
    if d.area == "names":
        return d.field is None and d.dbghelp is MISSING and has_name
    if d.area == "items":  # the item's has-a-name flag
        return d.field == "flags" and d.dia ^ d.dbghelp == NAME_FLAG and d.dia & NAME_FLAG and has_name
    return False


def folded_code(d):
    """Code the linker folded: several PDB functions at one address. Each road takes the name,
    prototype and source lines of the one its own enumeration order puts last (or first, for
    names), and the two orders differ."""
    address = d.key[0]
    folded = d.pdb.folded_at(address) if isinstance(address, int) else None
    if folded is None:
        return False
    if d.area == "names":  # each a name of one of the folded functions (or its public name)
        return d.field == "name" and all(n in folded.names or n.startswith("?") for n in (d.dia, d.dbghelp))
    return d.area == "applied_types" and (
        d.field == "name" or d.field == "declaration" and d.dia_record["name"] != d.dbghelp_record["name"])


def folded_data(d):
    """Data folded into one copy: several PDB data symbols at one address. DIA's set of static
    symbols keeps the last one of an address and kind, DbgHelp's name map the first one it
    enumerates, so each road names and types the address after another of them."""
    address = d.key[0]
    names = d.pdb.data.get(address, set()) if isinstance(address, int) else set()
    if len(names) < 2:
        return False
    dia, dbghelp = d.dia_record, d.dbghelp_record
    if not isinstance(dia, dict) or not isinstance(dbghelp, dict):
        return False
    ours, theirs = dia.get("name"), dbghelp.get("name")
    if ours == theirs or not copy_of(ours, names) or not copy_of(theirs, names):
        return False
    if d.area == "names":
        return d.field == "name"
    if d.area == "applied_types":
        return d.field == "name" or d.field == "declaration" and \
            canonical_text(d.dia).replace(ours, theirs) == canonical_text(d.dbghelp)
    return False


def follows_the_name(d):
    """A function's name and the has-a-name flag of its item are the name at its address: they
    differ as that name does, and for the same reason."""
    address = d.key[0]
    if d.area == "functions" and d.field != "name":
        return False
    if d.area == "items" and (d.field != "flags" or d.dia ^ d.dbghelp != NAME_FLAG):
        return False
    return d.explained("names", (address,))


STATIC_LOCAL_PUBLIC = re.compile(r"^\?(\w+)@")


def static_local_plain_name(d):
    """The DbgHelp frames pass names a static local with its own name (a copy's name where
    another static holds it) after the symbols pass gave the address the public (decorated)
    name; DIA's frames pass leaves the public name."""
    dia, dbghelp = d.dia_record, d.dbghelp_record
    if not isinstance(dia, dict) or not isinstance(dbghelp, dict):
        return False
    m = STATIC_LOCAL_PUBLIC.match(dia.get("name", ""))
    if m is None or not copy_of(dbghelp.get("name"), {m.group(1)}):
        return False
    if d.area == "names":
        return d.field in ("name", "demangled") and "demangled" not in dbghelp
    return d.field == "name" or d.field == "declaration" and d.dia.replace(dia["name"], dbghelp["name"]) == d.dbghelp


def labels_at_one_address(d):
    """Two labels at one address: the first one each road enumerates names it."""
    return d.field == "name" and {d.dia, d.dbghelp} <= d.pdb.all_labels.get(d.key[0], set())


def two_files_at_one_address(d):
    """Line records of two source files at one address (an include file's code, folded code):
    the file each road visits last gives the address its file and line, and each road visits
    its files in the order of its own unordered map."""
    address = d.key[0]
    files = [d.views[road]["source_files"].get((address,)) for road in ("DIA", "DbgHelp")]
    lines = [d.views[road]["source_lines"].get((address,)) for road in ("DIA", "DbgHelp")]
    if None in files or None in lines or files[0]["file"] == files[1]["file"]:
        return False
    records = d.pdb.lines.get(address, set())
    if not all((f["file"].lower(), n["line"]) in records for f, n in zip(files, lines)):
        return False
    return d.field in ("file", "end") if d.area == "source_files" else d.field == "line"


def library_copy_of_nested_anonymous(d):
    """DIA's scoped name of a nested anonymous type is one the host refuses, so DIA also keeps
    the type in the local type library under that exact name; the DbgHelp name is accepted."""
    name = d.key[0]
    return (d.field is None and d.dbghelp is MISSING and NESTED_ANONYMOUS_SHORT.match(name)
            and ((name,) in d.views["DbgHelp"]["structures"] or (name,) in d.views["DbgHelp"]["enums"]))


TYPEDEF_OF_TYPE = re.compile(r"^typedef (?:struct|union|enum) (.+)::[^:]+ [^ ]+;$")


def typedef_of_nested_type(d):
    """A typedef outside any class of a type nested in a class: DIA's typedef shares the
    nested flag of the type it names, and DIA's scan leaves nested types to their class."""
    if d.field is not None or d.dia is not MISSING or not isinstance(d.dbghelp, dict):
        return False
    m = TYPEDEF_OF_TYPE.match(str(d.dbghelp.get("declaration")))
    return m is not None and (m.group(1),) in d.views["DbgHelp"]["structures"]


NESTED_ANONYMOUS_SHORT = re.compile(r"^__unnamed\$[0-9a-f]{8}$")


# The nested anonymous names are a renaming (RENAMINGS, below). Then what each back-end does
# its own way; then what follows the order in which each road enumerates or visits what the
# PDB holds twice, an order neither road fixes; last what follows from another entry.
BY_DESIGN = [
    Entry("DbgHelp writes no const or volatile",
          {"frame_members", "members", "local_types", "applied_types"},
          "The DbgHelp type builder writes no qualifier for a base type or a pointer, so its "
          "declarations lack the const and volatile the DIA road writes, and its type bytes "
          "the const (0x40) and volatile (0x80) bits.",
          const_volatile),
    Entry("DbgHelp makes no pointer items on import slots",
          {"items", "xrefs"},
          "DIA makes every static symbol in a segment of external definitions a pointer item "
          "(an offset to the imported function), public symbols included (the linker's "
          "_NULL_THUNK_DATA dword among the slots too); DbgHelp makes one only for a symbol with "
          "a type, and the public symbols of import slots have none. An item only such pointers "
          "refer to is marked referenced on the DIA road alone.",
          idata_pointer),
    Entry("DbgHelp gives a source range only its first instruction",
          {"source_files"},
          "DIA ends the source-file range of a line record at the record's length; DbgHelp "
          "has no length and ends it at the end of the item at the line's address.",
          first_instruction_range),
    Entry("DbgHelp sees only the function's outermost scope",
          {"frame_members"},
          "Set to a function's start, the DbgHelp scope lists the locals of the function's "
          "own scope; DIA collects those of every block nested in it as well, and renames a "
          "member with _<n> where two locals share a name.",
          outermost_scope_only),
    Entry("DbgHelp's frame ends with the outermost scope's members",
          {"frames"},
          "A host frame is as large as its members reach. DbgHelp's holds the locals of the "
          "function's own scope only, so where DIA's frame holds locals of nested blocks past "
          "them, DbgHelp's is the smaller, and it is empty (size 0) where every local lies in a "
          "nested block.",
          frame_of_outermost_scope),
    Entry("Only DbgHelp imports a typedef of a type nested in a class",
          {"local_types"},
          "A DIA typedef shares the properties of the type it names, its nested flag among them, "
          "and the DIA own-PDB scan collects only types that are not nested; DbgHelp's types "
          "pass tests only the class parent. So a typedef at namespace scope of a class's "
          "nested type (WTL::DLGTEMPLATEEX for ATL::_DialogSplitHelper::DLGTEMPLATEEX) is stored "
          "on the DbgHelp road alone.",
          typedef_of_nested_type),
    Entry("Each road writes register variables in its own words",
          {"functions"},
          "DIA's comment line is \"Enregistered <kind> <register>=<name> <scope range>\", DbgHelp's "
          "\"<register>=<name> (<symbol flags>)\"; DbgHelp lists no variable of a nested block.",
          register_lines),
    Entry("DIA names an unnamed parameter after its symbol id",
          {"frame_members", "applied_types", "local_types"},
          "DIA's display name of a symbol named __formal is __formal$<id>; DbgHelp's keeps __formal, "
          "so of two such parameters in one frame DbgHelp renames the first as it does two locals "
          "of one name (__formal_2).",
          lambda d: formal_or_qualifiers(d) and FORMAL.search(str(d.dia_record.get("declaration"))) is not None),
    Entry("Only DIA names the labels inside functions",
          {"names", "items"},
          "DIA's symbols table holds the code labels of functions; DbgHelp's enumeration of the "
          "module lists the compilands' own symbols, and a label inside a function is not one.",
          label_in_function),
    Entry("DbgHelp names a static local with its own name",
          {"names", "applied_types"},
          "The DbgHelp frames pass names each static local after the symbols pass named its "
          "address with the public (decorated) name; DIA defers the local's name to the static "
          "names, where the public name stays.",
          static_local_plain_name),
    Entry("DbgHelp prepares a frame for every function",
          {"frames"},
          "The DbgHelp frames pass prepares the host frame of every function it visits before "
          "it asks for the function's scope; DIA passes over a function without type or scope "
          "data before it prepares one, so an empty frame stands on the DbgHelp road alone.",
          frame_of_untyped_function),
    Entry("Only DIA keeps the compilands' library list",
          {"nodes", "node_values"},
          "The DIA table scan records the library names of the program's compilands in the "
          "node \"$ lnm lastlibs\"; the DbgHelp road does not read compilands.",
          dia_library_list),
    Entry("Two labels at one address",
          {"names"},
          "Of two labels at one address the first one a road enumerates names it, and the "
          "roads enumerate in different orders.",
          labels_at_one_address),
    Entry("Two source files at one address",
          {"source_files", "source_lines"},
          "Where two source files hold line records for one address, the file a road visits "
          "last gives the address its file and line, and each road visits its files in the "
          "order of its own unordered map.",
          two_files_at_one_address),
    Entry("Folded code shows another of its functions",
          {"names", "applied_types"},
          "Where the linker folded several functions into one piece of code, each road names "
          "and types it after the function its own enumeration order gives.",
          folded_code),
    Entry("Folded data shows another of its names",
          {"names", "applied_types"},
          "Where several PDB data symbols share one address (identical constants kept once), "
          "DIA's set of static symbols keeps the last one of that address and kind and DbgHelp's "
          "name map the first one it enumerates, so each road names and types the address "
          "after another of them.",
          folded_data),
    Entry("DIA keeps a refused nested anonymous name in the type library",
          {"local_types"},
          "The host refuses DIA's scoped name of a nested anonymous type, so DIA stores the type "
          "under that name in the local type library as well; DbgHelp's name is accepted.",
          library_copy_of_nested_anonymous),
    Entry("A function's name and name flag follow the name at its address",
          {"functions", "items"},
          "The host gives a function the name at its start, and an item the flag that it has a "
          "name; where the names differ (by another entry), these differ with them.",
          follows_the_name),
]


# --- pending mends ------------------------------------------------------------------------------

# Known faults of one road that await their mend; none at present.
PENDING_MENDS = []


# --- renamings ----------------------------------------------------------------------------------

def type_names(dump):
    names = {s["name"] for s in dump["structures"]} | {e["name"] for e in dump["enums"]}
    return names | {t["name"] for t in dump["local_types"]["types"]}


NESTED_ANONYMOUS = re.compile(r"^(.+)::(__unnamed\$[0-9a-f]{8})$")


def nested_anonymous_names(dia, dbghelp):
    """DIA's name of each nested anonymous type that DbgHelp holds under its own name alone."""
    theirs = type_names(dbghelp)
    renamed = {}
    for name in type_names(dia):
        m = NESTED_ANONYMOUS.match(name)
        if m and m.group(2) in theirs and name not in theirs:
            renamed[name] = m.group(2)
    return renamed


RENAMINGS = [
    Renaming("DbgHelp names nested anonymous types without their scope", "DIA",
             "A type is named by the type string that refers to it, with no enclosing scope, "
             "so an anonymous type nested in Outer is __unnamed$N on the DbgHelp road and "
             "Outer::__unnamed$N on the DIA road, whose names always carry the enclosing "
             "classes.",
             nested_anonymous_names),
]
