"""Compact HTML tables of a shotfile and of an object, for notebooks."""

import html


def _row(cells, tag="td") -> str:
    return "<tr>" + "".join(f"<{tag}>{html.escape(str(c))}</{tag}>" for c in cells) + "</tr>"


def shotfile_html(sf) -> str:
    head = f"<b>{html.escape(repr(sf))}</b>"
    if sf.closed:
        return head
    rows = [_row(("name", "kind", "format", "shape", "unit", "text"), "th")]
    for o in sf.objects():
        rows.append(_row((o.name, o.kind, o.format, o.shape, o.unit, o.text)))
    return (f"{head}<br><small>created {html.escape(sf.created_text)}</small>"
            f"<table>{''.join(rows)}</table>")


def object_html(obj) -> str:
    i = obj.info
    rows = [_row((k, v)) for k, v in (
        ("kind", i.kind), ("format", i.format), ("shape", i.shape), ("unit", i.unit),
        ("time base", obj.timebase or "-"), ("relations", ", ".join(i.relations) or "-"),
        ("text", i.text))]
    return f"<b>{html.escape(obj.name)}</b> of {html.escape(str(obj._sf))}<table>{''.join(rows)}</table>"
