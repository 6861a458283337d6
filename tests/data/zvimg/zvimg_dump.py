# Describes a .zvimg file line by line from its bytes alone (struct and zlib), for tests that check
# what the writers produce without trusting the reader:
#   header <magic> <v1> <v2> <index offset> <flags> <hex of bytes 24..31>
#   tag <offset> <id> <size> <p0,...,p7> <payload hex>   (channel data: the inflated bytes)
#   channel <index> <type> <id> <flags> <name> <1 when the name field is zero-filled after the name>
#   longname <name>
#   entry <id> <size> <offset> <p0,...,p7>               (the index)
#   end <reason>
import struct
import sys
import zlib

CHANNEL_TAGS = {258, 259, 260, 261, 270, 280}

data = open(sys.argv[1], 'rb').read()
magic, v1, v2, index, flags = struct.unpack_from('<4sIIQI', data, 0)
print('header', magic.decode('latin-1'), v1, v2, index, flags, data[24:32].hex())
at = 32
while True:
    if at == len(data):
        print('end clean')
        break
    if at + 40 > len(data):
        print('end truncated-header')
        break
    tag, size, *p = struct.unpack_from('<10I', data, at)
    if size < 40:
        print('end bad-size', size)
        break
    if at + size > len(data):
        print('end truncated-payload')
        break
    payload = data[at + 40:at + size]
    shown = zlib.decompress(payload) if tag in CHANNEL_TAGS and flags & 1 else payload
    print('tag', at, tag, size, ','.join(map(str, p)), shown.hex())
    if tag == 262 and p[1] == 80:
        for i in range(p[0]):
            e = payload[80 * i:80 * i + 80]
            ci, ct, cid, cf = struct.unpack_from('<iiiI', e, 0)
            field = e[16:80]
            name = field.split(b'\0', 1)[0]
            rest_zero = int(all(b == 0 for b in field[len(name):]))
            print('channel', ci, ct, cid, cf, name.decode('latin-1'), rest_zero)
    if tag == 281:
        q = 0
        for i in range(p[0]):
            n = payload[q]
            print('longname', payload[q + 1:q + 1 + n].decode('latin-1'))
            q += 1 + n
    if tag == 263:
        for i in range(p[0]):
            eid, esize, *ep = struct.unpack_from('<10I', payload, 48 * i)
            (eoff,) = struct.unpack_from('<Q', payload, 48 * i + 40)
            print('entry', eid, esize, eoff, ','.join(map(str, ep)))
    at += size
