#!/usr/bin/env python3
"""Writes a document of randomly mixed content (texts, white space, comments,
processing instructions, CDATA, entities, xml:space) in a parameter and a
portfolio section: the seed on the command line picks it.

    make-mixed.py SEED > DOCUMENT
"""
import random, sys
random.seed(int(sys.argv[1]))
ENT='<?xml version="1.0"?>\n<!DOCTYPE R [\n<!ENTITY e "EV">\n<!ENTITY m "<Q>in</Q> tail">\n<!ENTITY s " v ">\n<!ENTITY w "  ">\n<!ENTITY n "<Q> a </Q> ">\n]>\n'
WS=[' ','  ','\n','\n  ','\t',' \n\t ']
def txt():
    return random.choice(['x','y z',' a ','b  ','  c','é','€ 5','1.5','&amp;','&lt;q&gt;','&#160;','d&#32;'])
def node(depth, ents):
    r=random.random()
    if depth>3 or r<0.25: return txt()
    if r<0.35: return random.choice(WS)
    if r<0.42: return '<!--%s-->'%random.choice([' c ','c','  '])
    if r<0.47: return '<?pi %s?>'%random.choice(['d','x y ','  '])
    if r<0.53: return '<![CDATA[%s]]>'%random.choice(['',' ','cd',' c d '])
    if r<0.6 and ents: return '&%s;'%random.choice('emswn')
    tag=random.choice(['A','B','C','D'])
    attrs=''
    if random.random()<0.3: attrs=' k="%s"'%random.choice(['1',' 2 ','a&amp;b'])
    if random.random()<0.08: attrs+=' xml:space="preserve"'
    kids=''.join(node(depth+1, ents) for _ in range(random.randint(0,4)))
    return '<%s%s>%s</%s>'%(tag,attrs,kids,tag) if kids or random.random()<0.5 else '<%s%s/>'%(tag,attrs)
ents = random.random()<0.5
heads=''.join(node(1, ents) for _ in range(random.randint(1,4)))
rows=''.join('<E a="%d" b="%s"/>%s'%(i,txt(),random.choice(['',' ','\n '])) for i in range(random.randint(0,3)))
body='<Portfolio>%s<L>%s</L>%s</Portfolio>'%(heads,rows,random.choice(['','',' ','<!--t-->']))
params='<GetVarParam>%s</GetVarParam>'%''.join(node(1,ents) for _ in range(random.randint(0,4)))
sys.stdout.write((ENT if ents else '')+'<R>%s%s%s</R>'%(random.choice(['',' ','\n']),params,body))
