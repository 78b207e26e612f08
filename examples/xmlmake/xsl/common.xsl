<?xml version="1.0" encoding="utf-8"?>
<!-- What every page of the book shares: the page frame and the inline
     markup. Included by chapter.xsl and contents.xsl, so touching it runs
     every step that uses either of them again. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html"/>

  <!-- An HTML page with the title as its first heading; the page's content
       comes from the templates of the calling stylesheet. -->
  <xsl:template name="page">
    <xsl:param name="title"/>
    <xsl:param name="id"/>
    <html>
      <head>
        <title><xsl:value-of select="$title"/></title>
        <link rel="stylesheet" type="text/css" href="../style.css"/>
      </head>
      <body>
        <h1 id="{$id}"><xsl:value-of select="$title"/></h1>
        <xsl:apply-templates/>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="para">
    <p><xsl:apply-templates/></p>
  </xsl:template>

  <xsl:template match="em">
    <i><xsl:apply-templates/></i>
  </xsl:template>

  <xsl:template match="term">
    <b><xsl:apply-templates/></b>
  </xsl:template>
</xsl:stylesheet>
