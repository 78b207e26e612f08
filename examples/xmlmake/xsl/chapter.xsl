<?xml version="1.0" encoding="utf-8"?>
<!-- A chapter of the book's XML vocabulary as an HTML page: its title, then
     each section with its heading and paragraphs. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>

  <xsl:template match="/chapter">
    <xsl:call-template name="page">
      <xsl:with-param name="title" select="title"/>
      <xsl:with-param name="id" select="@id"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="chapter/title"/>

  <xsl:template match="section">
    <div id="{@id}">
      <xsl:apply-templates/>
    </div>
  </xsl:template>

  <xsl:template match="heading">
    <h2><xsl:apply-templates/></h2>
  </xsl:template>
</xsl:stylesheet>
